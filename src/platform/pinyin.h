#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Finding a Chinese name by its pinyin: a keyword of Latin letters is matched against the name
// read character by character, each character typed as its initial or its whole syllable, the
// last one typed also as any beginning of its syllable. A character with several readings matches
// by any of them; letters, digits and signs in a name are matched by no reading.
namespace plat::pinyin {

// A keyword as pinyin matching reads it, prepared once for all the names it is tried against.
class Keyword {
public:
    // The keyword's letters in lower case, or nullopt for a keyword that is empty, holds anything
    // but ASCII letters, or is longer than kMaxLength.
    static std::optional<Keyword> of(std::u16string_view text);
    static constexpr std::size_t kMaxLength = 63;

private:
    friend class NameIndex;
    Keyword() = default;

    std::size_t length_ = 0;
    // Bit p of letter_[c] is set where the keyword's letter at p is 'a' + c.
    std::array<std::uint64_t, 26> letter_{};
    // For each syllable: where it is typed whole (it starts there and fits), and where the rest
    // of the keyword is a beginning of it shorter than it.
    std::vector<std::uint64_t> whole_;
    std::vector<std::uint64_t> tail_;
};

// The readings of many names, prepared once as they are added and kept in one flat buffer.
class NameIndex {
public:
    void clear();
    // Adds a name (UTF-16); its row is the number of names added before it.
    void add(std::u16string_view name);
    std::size_t size() const { return starts_.size(); }
    // Whether the name at row holds the keyword as pinyin; false for a row out of range.
    bool matches(std::size_t row, const Keyword& keyword) const;

private:
    // Per character: its number of readings, then their syllable ids.
    std::vector<std::uint16_t> units_;
    std::vector<std::uint32_t> starts_;
};

}  // namespace plat::pinyin
