/*
 * Finds names by pinyin by tracking the set of reachable keyword positions as bits of one 64-bit
 * word. Keyword::of does the string comparisons up front and leaves a mask of positions per
 * syllable id, while NameIndex::add flattens each name into syllable ids. NameIndex::matches then
 * advances the set with ANDs and shifts, taking first letters and lengths from a table built on
 * first use.
 */
#include "platform/pinyin.h"

#include "platform/pinyin_table.h"

namespace plat::pinyin {

namespace {

// Every syllable's first letter and length, looked up once.
struct SyllableShape {
    std::vector<std::uint8_t> first;  // 0 .. 25
    std::vector<std::uint8_t> length;
};

const SyllableShape& shapes() {
    static const SyllableShape table = [] {
        SyllableShape s;
        const std::size_t n = syllableCount();
        s.first.resize(n);
        s.length.resize(n);
        for (std::size_t id = 0; id < n; ++id) {
            const std::string_view text = syllable(static_cast<std::uint16_t>(id));
            s.first[id] = static_cast<std::uint8_t>(text.empty() ? 0 : text.front() - 'a');
            s.length[id] = static_cast<std::uint8_t>(text.size());
        }
        return s;
    }();
    return table;
}

}  // namespace

std::optional<Keyword> Keyword::of(std::u16string_view text) {
    // The limit of 63 leaves bit 63 free for the end position that matches tests for.
    if (text.empty() || text.size() > kMaxLength) {
        return std::nullopt;
    }
    std::string letters;
    letters.reserve(text.size());
    for (const char16_t c : text) {
        if (c >= u'A' && c <= u'Z') {
            letters += static_cast<char>(c - u'A' + 'a');
        } else if (c >= u'a' && c <= u'z') {
            letters += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    Keyword k;
    k.length_ = letters.size();
    for (std::size_t p = 0; p < letters.size(); ++p) {
        k.letter_[static_cast<std::size_t>(letters[p] - 'a')] |= std::uint64_t{1} << p;
    }
    const std::size_t n = syllableCount();
    k.whole_.assign(n, 0);
    k.tail_.assign(n, 0);
    const std::string_view typed(letters);
    for (std::size_t id = 0; id < n; ++id) {
        const std::string_view s = syllable(static_cast<std::uint16_t>(id));
        for (std::size_t p = 0; p < typed.size(); ++p) {
            const std::string_view rest = typed.substr(p);
            // A rest exactly as long as the syllable counts as whole, not as tail. For "zhongg",
            // zhong gets whole bit 0 and guo gets tail bit 5.
            if (rest.size() >= s.size()) {
                if (rest.substr(0, s.size()) == s) {
                    k.whole_[id] |= std::uint64_t{1} << p;
                }
            } else if (s.substr(0, rest.size()) == rest) {
                k.tail_[id] |= std::uint64_t{1} << p;
            }
        }
    }
    return k;
}

void NameIndex::clear() {
    units_.clear();
    starts_.clear();
}

void NameIndex::add(std::u16string_view name) {
    starts_.push_back(static_cast<std::uint32_t>(units_.size()));
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t cp = name[i];
        // An unpaired surrogate is looked up by its own value.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        }
        const std::span<const std::uint16_t> readings = readingsOf(cp);
        // A character without readings stores 0; matches then drops the positions in progress, so
        // no match spans it.
        units_.push_back(static_cast<std::uint16_t>(readings.size()));
        units_.insert(units_.end(), readings.begin(), readings.end());
    }
}

bool NameIndex::matches(std::size_t row, const Keyword& keyword) const {
    if (row >= starts_.size() || keyword.length_ == 0) {
        return false;
    }
    const SyllableShape& shape = shapes();
    const std::size_t end = row + 1 < starts_.size() ? starts_[row + 1] : units_.size();
    const std::uint64_t done = std::uint64_t{1} << keyword.length_;
    // Bit p: the keyword's first p letters are matched by the characters just read, so the next
    // character goes on from letter p. A match may start at any character.
    std::uint64_t at = 0;
    for (std::size_t u = starts_[row]; u < end;) {
        const std::size_t count = units_[u++];
        at |= 1;
        std::uint64_t next = 0;
        for (std::size_t r = 0; r < count; ++r) {
            const std::uint16_t id = units_[u + r];
            if ((at & keyword.tail_[id]) != 0) {
                return true;
            }
            // With "zg", a character read zhong moves bit 0 to bit 1 by its initial, and a
            // following guo matches through its tail bit 1. Results gather in next so that one
            // reading cannot continue from another reading of the same character.
            next |= (at & keyword.letter_[shape.first[id]]) << 1;
            next |= (at & keyword.whole_[id]) << shape.length[id];
        }
        // Catches a keyword that ends exactly with a syllable: "guo" on guo shifts bit 0 by 3 onto
        // the done bit.
        if ((next & done) != 0) {
            return true;
        }
        at = next;
        u += count;
    }
    return false;
}

}  // namespace plat::pinyin
