#include "platform/json/reader.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.h"

namespace plat::json {

namespace {

// Where a value sits decides where a bare string ends.
enum class Context { Top, Array, Object };

// Objects with more members than this get a hash index of their names while they are read, so
// that duplicate detection stays linear.
constexpr std::size_t kIndexFrom = 32;

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// First quote or backslash at or after p. Unbounded: the document's copy of the text ends in
// backslashes. Tests sixteen bytes at a time where SSE2 is there (every x86-64), else eight: in w
// a byte is zero exactly where the text holds the character searched for, and
// (w - 0x01..) & ~w & 0x80.. marks the lowest zero byte of w exactly (bytes above it may be
// marked falsely).
inline char* findQuoteOrBackslash(char* p) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
        if (marks != 0) {
            return p + std::countr_zero(marks);
        }
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    for (;; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t slashes = word ^ (kOnes * '\\');
        const std::uint64_t marks =
            (((quotes - kOnes) & ~quotes) | ((slashes - kOnes) & ~slashes)) & kHighs;
        if (marks != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return p + std::countr_zero(marks) / 8;
            }
            while (*p != '"' && *p != '\\') {
                ++p;
            }
            return p;
        }
    }
#endif
}

// Writes the UTF-8 of cp at out; returns the end of what it wrote.
char* putUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Whether a number that from_chars found out of range lies beyond DBL_MAX (rather than below the
// smallest subnormal): the decimal exponent of its leading non-zero digit decides.
bool overflows(std::string_view number) {
    const char* p = number.data();
    const char* const end = p + number.size();
    if (*p == '-') {
        ++p;
    }
    std::int64_t leading = 0;
    bool found = false;
    const char* intStart = p;
    while (p != end && isDigit(*p)) {
        ++p;
    }
    if (*intStart != '0') {
        leading = p - intStart - 1;
        found = true;
    }
    if (p != end && *p == '.') {
        ++p;
        const char* fracStart = p;
        while (p != end && isDigit(*p)) {
            if (!found && *p != '0') {
                leading = -(p - fracStart + 1);
                found = true;
            }
            ++p;
        }
    }
    std::int64_t exponent = 0;
    if (p != end) {  // at 'e' or 'E'
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') {
            ++p;
        }
        for (; p != end; ++p) {
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (*p - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return found && leading + exponent > 0;
}

}  // namespace

// Recursive descent over the document's own copy of the text, which is padded so that scans
// for a character that the padding holds need no end test. Strings are left where they are in
// that copy, escapes decoded in place (never longer than what they decode to). Each nesting
// level has a scratch list, reused by every container read at that level: names and values are
// read straight into their place there and moved into the arena when the container closes.
class Parser final {
public:
    explicit Parser(std::string_view text) {
        if (text.size() >= UINT32_MAX) {
            throw std::length_error("JSON text too long");
        }
        // On its own, so that the sanitizers see any read past the padding.
        text_.reset(new char[text.size() + kPadding]);
        std::memcpy(text_.get(), text.data(), text.size());
        std::memset(text_.get() + text.size(), '\\', kPadding);
        p_ = text_.get();
        end_ = p_ + text.size();
        // The replies the terminal reads take 1.5 to 1.7 bytes of values for a byte of text:
        // most documents need no second block.
        arena_ = Arena(std::max<std::size_t>(2 * text.size(), 256));
    }

    std::optional<Document> run() {
        skipBlanks();
        Value* const root = new (arena_.allocate(sizeof(Value))) Value();
        if (!value(*root, Context::Top, 0)) {
            return std::nullopt;
        }
        Document doc;
        doc.text_ = std::move(text_);
        doc.arena_ = std::move(arena_);
        doc.root_ = root;
        return doc;
    }

private:
    // A backslash stops a string scan (and is then found to lie at or past the end), is no
    // blank, digit, delimiter or starter of a name.
    static constexpr std::size_t kPadding = 16;

    // Hashes and compares the names of a scratch list's members by their position in it.
    struct NameHash {
        const std::vector<Member>* members;
        std::size_t operator()(std::size_t i) const {
            return std::hash<std::string_view>()((*members)[i].name());
        }
    };
    struct NameEq {
        const std::vector<Member>* members;
        bool operator()(std::size_t a, std::size_t b) const {
            return (*members)[a].name() == (*members)[b].name();
        }
    };
    using NameIndex = std::unordered_set<std::size_t, NameHash, NameEq>;

    struct Level {
        std::vector<Value> elements;
        std::vector<Member> members;
    };

    // Each level on its own, so that going deeper leaves the lists of the open levels where
    // they are.
    Level& level(int depth) {
        const auto i = static_cast<std::size_t>(depth - 1);
        if (i == levels_.size()) {
            levels_.push_back(std::make_unique<Level>());
        }
        return *levels_[i];
    }

    // out is null, and owns nothing afterwards either: it views the arena or holds a scalar.
    static void setString(Value& out, const char* chars, std::size_t size) {
        out.s_ = chars;
        out.size_ = static_cast<std::uint32_t>(size);
        out.kind_ = Kind::String;
    }
    static void setInteger(Value& out, std::int64_t i) {
        out.i_ = i;
        out.kind_ = Kind::Integer;
    }
    static void setDecimal(Value& out, double d) {
        out.d_ = d;
        out.kind_ = Kind::Decimal;
    }
    static void setBoolean(Value& out, bool b) {
        out.b_ = b;
        out.kind_ = Kind::Boolean;
    }

    // The finished list of a container, moved into the arena; the scratch list is empty again.
    // The values read own nothing and point nowhere into themselves, so copying their bytes
    // moves them.
    template <typename T>
    const T* settle(std::vector<T>& list) {
        if (list.empty()) {
            return nullptr;
        }
        const std::size_t bytes = list.size() * sizeof(T);
        void* const out = arena_.allocate(bytes);
        std::memcpy(out, static_cast<const void*>(list.data()), bytes);
        list.clear();
        return static_cast<const T*>(out);
    }

    // Strings are the most common values by far: they are read without the round through
    // value().
    bool element(Value& out, Context context, int depth) {
        return *p_ == '"' ? string(out) : value(out, context, depth);
    }

    void skipBlanks() {
        while (isBlankOrBreak(*p_)) {
            ++p_;
        }
    }

    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() ||
            std::memcmp(p_, w.data(), w.size()) != 0) {
            return false;
        }
        p_ += w.size();
        return true;
    }

    bool value(Value& out, Context context, int depth) {
        if (p_ == end_) {
            if (context != Context::Top) {
                return false;
            }
            setString(out, p_, 0);
            return true;
        }
        switch (*p_) {
            case '"':
                return string(out);
            case '[':
                return array(out, depth + 1);
            case '{':
                return object(out, depth + 1);
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return number(out);
            case 't':
                if (word("true")) {
                    setBoolean(out, true);
                    return true;
                }
                break;
            case 'f':
                if (word("false")) {
                    setBoolean(out, false);
                    return true;
                }
                break;
            case 'n':
                if (word("null")) {
                    return true;
                }
                break;
            default:
                break;
        }
        return bare(out, context);
    }

    bool bare(Value& out, Context context) {
        const char* stop = end_;
        if (context != Context::Top) {
            const char close = context == Context::Array ? ']' : '}';
            stop = p_;
            while (stop != end_ && *stop != ',' && *stop != close) {
                ++stop;
            }
            // Running into the end breaks off the container; a delimiter right away is a
            // missing value.
            if (stop == end_ || stop == p_) {
                return false;
            }
        }
        const char* last = stop;
        while (last != p_ && isBlankOrBreak(last[-1])) {
            --last;
        }
        setString(out, p_, static_cast<std::size_t>(last - p_));
        p_ += stop - p_;
        return true;
    }

    bool number(Value& out) {
        const char* const start = p_;
        bool integral = true;
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (!isDigit(*p_)) {
            return false;
        }
        // The integer part's value as it is scanned; it wraps past 20 digits, and is used only
        // for integers of at most 18 digits, which cannot overflow.
        std::uint64_t magnitude = 0;
        const char* const digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            for (; isDigit(*p_); ++p_) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
            }
        }
        const bool shortInteger = p_ - digits <= 18;
        const char* fraction = nullptr;
        if (*p_ == '.') {
            fraction = ++p_;
            if (!isDigit(*p_)) {
                return false;
            }
            skipDigits();
            integral = false;
        }
        // A decimal of at most 15 digits without exponent, as prices are: its digits as an
        // integer and the power of ten to divide by are both exact doubles, and so the quotient
        // is the double nearest to the decimal, which is what from_chars gives.
        if (fraction != nullptr && *p_ != 'e' && *p_ != 'E' && p_ - digits <= 16) {
            for (const char* f = fraction; f != p_; ++f) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(*f - '0');
            }
            const double d = static_cast<double>(magnitude) / kPowersOfTen[p_ - fraction];
            setDecimal(out, negative ? -d : d);
            return true;
        }
        if (*p_ == 'e' || *p_ == 'E') {
            ++p_;
            if (*p_ == '+' || *p_ == '-') {
                ++p_;
            }
            if (!isDigit(*p_)) {
                return false;
            }
            skipDigits();
            integral = false;
        }
        if (integral && shortInteger) {
            const auto i = static_cast<std::int64_t>(magnitude);
            setInteger(out, negative ? -i : i);
            return true;
        }
        if (integral) {
            std::int64_t i = 0;
            if (std::from_chars(start, p_, i).ec == std::errc()) {
                setInteger(out, i);
                return true;
            }
        }
        double d = 0;
        if (std::from_chars(start, p_, d).ec == std::errc::result_out_of_range) {
            // Clamped rather than infinite so that every value read can be written again.
            const double magnitude =
                overflows(std::string_view(start, static_cast<std::size_t>(p_ - start))) ? DBL_MAX
                                                                                         : 0.0;
            d = *start == '-' ? -magnitude : magnitude;
        }
        setDecimal(out, d);
        return true;
    }

    void skipDigits() {
        while (isDigit(*p_)) {
            ++p_;
        }
    }

    // At the opening quote. Most strings hold no escape and are taken as they stand.
    bool string(Value& out) {
        char* const first = p_ + 1;
        char* const stop = findQuoteOrBackslash(first);
        if (*stop == '"') {  // the padding holds no quote: this one is in the text
            setString(out, first, static_cast<std::size_t>(stop - first));
            p_ = stop + 1;
            return true;
        }
        return escapedString(out, first, stop);
    }

    // first: where the string's characters start; at: its first backslash. What an escape
    // stands for is written over the escape, and the runs between escapes are moved up.
    [[gnu::noinline]] bool escapedString(Value& out, char* const first, char* const at) {
        char* to = at;
        p_ = at;
        for (;;) {
            // At a backslash: the text's or the padding's.
            if (p_ >= end_ || ++p_ == end_) {
                return false;
            }
            switch (*p_++) {
                case '"':
                    *to++ = '"';
                    break;
                case '\\':
                    *to++ = '\\';
                    break;
                case '/':
                    *to++ = '/';
                    break;
                case 'b':
                    *to++ = '\b';
                    break;
                case 'f':
                    *to++ = '\f';
                    break;
                case 'n':
                    *to++ = '\n';
                    break;
                case 'r':
                    *to++ = '\r';
                    break;
                case 't':
                    *to++ = '\t';
                    break;
                case 'u':
                    if (!unicode(to)) {
                        return false;
                    }
                    break;
                default:
                    return false;
            }
            char* const run = p_;
            p_ = findQuoteOrBackslash(p_);
            const auto length = static_cast<std::size_t>(p_ - run);
            std::memmove(to, run, length);
            to += length;
            if (*p_ == '"') {
                ++p_;
                setString(out, first, static_cast<std::size_t>(to - first));
                return true;
            }
        }
    }

    bool hex4(char32_t& cp) {
        if (end_ - p_ < 4) {
            return false;
        }
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hexDigit(p_[k]);
            if (h < 0) {
                return false;
            }
            cp = cp << 4 | static_cast<char32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // After "\u". A surrogate pair joins into one code point; a lone half becomes U+FFFD.
    bool unicode(char*& to) {
        char32_t cp = 0;
        if (!hex4(cp)) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char* const after = p_;
            char32_t low = 0;
            if (end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
                p_ += 2;
                if (!hex4(low)) {
                    return false;
                }
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                p_ = after;
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        to = putUtf8(to, cp);
        return true;
    }

    // After a member or element: consumes a ',' or, setting closed, the container's close;
    // anything else is malformed.
    bool next(char close, bool& closed) {
        skipBlanks();
        if (*p_ == ',') {
            ++p_;
            skipBlanks();
            return true;
        }
        if (*p_ == close) {
            ++p_;
            closed = true;
            return true;
        }
        return false;
    }

    bool array(Value& out, int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        ++p_;
        skipBlanks();
        std::vector<Value>& list = level(depth).elements;
        list.clear();
        bool closed = *p_ == ']';
        if (closed) {
            ++p_;
        }
        while (!closed) {
            if (!element(list.emplace_back(), Context::Array, depth) || !next(']', closed)) {
                return false;
            }
        }
        out.size_ = static_cast<std::uint32_t>(list.size());
        out.a_ = settle(list);
        out.kind_ = Kind::Array;
        return true;
    }

    bool object(Value& out, int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        ++p_;
        skipBlanks();
        std::vector<Member>& list = level(depth).members;
        list.clear();
        std::optional<NameIndex> index;
        std::uint64_t names = 0;
        bool closed = *p_ == '}';
        if (closed) {
            ++p_;
        }
        while (!closed) {
            if (*p_ != '"') {
                return false;
            }
            Member& m = list.emplace_back(Member::Blank());
            if (!string(m.name_)) {
                return false;
            }
            skipBlanks();
            if (*p_ != ':') {
                return false;
            }
            ++p_;
            skipBlanks();
            if (!element(m.value_, Context::Object, depth)) {
                return false;
            }
            keepLastDuplicate(list, index, names);
            if (!next('}', closed)) {
                return false;
            }
        }
        out.size_ = static_cast<std::uint32_t>(list.size());
        out.o_ = settle(list);
        out.kind_ = Kind::Object;
        return true;
    }

    // One of 64 bits for a name, from its length and three of its bytes; names of different
    // bits differ.
    static std::uint64_t nameBit(std::string_view name) {
        const std::size_t n = name.size();
        std::uint64_t key = n;
        if (n != 0) {
            key |= std::uint64_t{static_cast<unsigned char>(name[0])} << 32 |
                   std::uint64_t{static_cast<unsigned char>(name[n / 2])} << 40 |
                   std::uint64_t{static_cast<unsigned char>(name[n - 1])} << 48;
        }
        return std::uint64_t{1} << ((key * 0x9E3779B97F4A7C15) >> 58);
    }

    // When the member just read repeats an earlier name, its value replaces the earlier one's.
    // names holds the bits of the names read so far: a name whose bit is not among them is new,
    // which settles most members here.
    static void keepLastDuplicate(std::vector<Member>& list, std::optional<NameIndex>& index,
                                  std::uint64_t& names) {
        bool known = true;
        if (!index) {
            const std::uint64_t bit = nameBit(list.back().name());
            known = (names & bit) != 0;
            names |= bit;
        }
        if (known || list.size() == kIndexFrom) {
            findDuplicate(list, index);
        }
    }

    // keepLastDuplicate for a member that needs a search or the index.
    [[gnu::noinline]] static void findDuplicate(std::vector<Member>& list,
                                                std::optional<NameIndex>& index) {
        const std::size_t last = list.size() - 1;
        std::size_t earlier = last;
        if (index) {
            earlier = *index->insert(last).first;
        } else {
            const std::string_view name = list[last].name();
            for (std::size_t i = 0; i != last; ++i) {
                if (list[i].name() == name) {
                    earlier = i;
                    break;
                }
            }
            if (earlier == last && list.size() == kIndexFrom) {
                index.emplace(kIndexFrom * 4, NameHash{&list}, NameEq{&list});
                for (std::size_t i = 0; i != list.size(); ++i) {
                    index->insert(i);
                }
            }
        }
        if (earlier != last) {
            list[earlier].value_ = std::move(list[last].value_);
            list.pop_back();
        }
    }

    std::unique_ptr<char[]> text_;
    Arena arena_;
    char* p_ = nullptr;
    const char* end_ = nullptr;
    std::vector<std::unique_ptr<Level>> levels_;
};

std::optional<Document> read(std::string_view text) {
    return Parser(text).run();
}

}  // namespace plat::json
