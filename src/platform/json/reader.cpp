#include "platform/json/reader.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <tuple>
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

// First quote or backslash in [p, end), or end. Tests sixteen bytes at a time where SSE2 is
// there (every x86-64), then eight: in w a byte is zero exactly where the text holds the
// character searched for, and (w - 0x01..) & ~w & 0x80.. marks the lowest zero byte of w exactly
// (bytes above it may be marked falsely).
const char* findQuoteOrBackslash(const char* p, const char* const end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
        if (marks != 0) {
            return p + std::countr_zero(marks);
        }
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    for (; end - p >= 8; p += 8) {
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
            break;
        }
    }
    while (p != end && *p != '"' && *p != '\\') {
        ++p;
    }
    return p;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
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

// Recursive descent over the text. Each nesting level has a scratch list, reused by every
// container read at that level: names and values are read straight into their place there and
// the list becomes the container's when it closes.
class Parser final {
public:
    explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Value> run() {
        skipBlanks();
        Value v;
        if (!value(v, Context::Top, 0)) {
            return std::nullopt;
        }
        return v;
    }

private:
    // Hashes and compares the names of a scratch list's members by their position in it.
    struct NameHash {
        const std::vector<Member>* members;
        std::size_t operator()(std::size_t i) const {
            return std::hash<std::string_view>()((*members)[i].first);
        }
    };
    struct NameEq {
        const std::vector<Member>* members;
        bool operator()(std::size_t a, std::size_t b) const {
            return (*members)[a].first == (*members)[b].first;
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

    // v is null; it becomes an empty string to be filled in place.
    static std::string& becomeString(Value& v) {
        new (&v.s_) std::string();
        v.kind_ = Kind::String;
        return v.s_;
    }

    void skipBlanks() {
        while (p_ != end_ && isBlankOrBreak(*p_)) {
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
            out = Value(std::string());
            return true;
        }
        switch (*p_) {
            case '"':
                if (const std::optional<std::string_view> plain = plainString()) {
                    new (&out.s_) std::string(plain->data(), plain->size());
                    out.kind_ = Kind::String;
                    return true;
                }
                return string(becomeString(out));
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
                    out = Value(true);
                    return true;
                }
                break;
            case 'f':
                if (word("false")) {
                    out = Value(false);
                    return true;
                }
                break;
            case 'n':
                if (word("null")) {
                    out = Value();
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
        becomeString(out).assign(p_, static_cast<std::size_t>(last - p_));
        p_ = stop;
        return true;
    }

    bool number(Value& out) {
        const char* const start = p_;
        bool integral = true;
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_ || !isDigit(*p_)) {
            return false;
        }
        // The integer part's value as it is scanned; it wraps past 20 digits, and is used only
        // for integers of at most 18 digits, which cannot overflow.
        std::uint64_t magnitude = 0;
        const char* const digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            for (; p_ != end_ && isDigit(*p_); ++p_) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
            }
        }
        const bool shortInteger = p_ - digits <= 18;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            skipDigits();
            integral = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (p_ == end_ || !isDigit(*p_)) {
                return false;
            }
            skipDigits();
            integral = false;
        }
        if (integral && shortInteger) {
            const auto i = static_cast<std::int64_t>(magnitude);
            out = Value(negative ? -i : i);
            return true;
        }
        if (integral) {
            std::int64_t i = 0;
            if (std::from_chars(start, p_, i).ec == std::errc()) {
                out = Value(i);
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
        out = Value(d);
        return true;
    }

    void skipDigits() {
        while (p_ != end_ && isDigit(*p_)) {
            ++p_;
        }
    }

    // At the opening quote: the characters of a string that holds no escape, p_ then past its
    // closing quote; nullopt, p_ where it was, for any other string.
    std::optional<std::string_view> plainString() {
        const char* const first = p_ + 1;
        const char* const stop = findQuoteOrBackslash(first, end_);
        if (stop == end_ || *stop != '"') {
            return std::nullopt;
        }
        p_ = stop + 1;
        return std::string_view(first, static_cast<std::size_t>(stop - first));
    }

    // At the opening quote.
    bool string(std::string& out) {
        ++p_;
        for (;;) {
            const char* const run = p_;
            p_ = findQuoteOrBackslash(p_, end_);
            if (p_ == end_) {
                return false;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (*p_++ == '"') {
                return true;
            }
            if (p_ == end_) {
                return false;
            }
            switch (*p_++) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!unicode(out)) {
                        return false;
                    }
                    break;
                default:
                    return false;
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
    bool unicode(std::string& out) {
        char32_t cp = 0;
        if (!hex4(cp)) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const char* const after = p_;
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
        appendUtf8(out, cp);
        return true;
    }

    // After a member or element: consumes a ',' or, setting closed, the container's close;
    // anything else is malformed.
    bool next(char close, bool& closed) {
        skipBlanks();
        if (p_ == end_) {
            return false;
        }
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
        bool closed = p_ != end_ && *p_ == ']';
        if (closed) {
            ++p_;
        }
        while (!closed) {
            if (!value(list.emplace_back(), Context::Array, depth) || !next(']', closed)) {
                return false;
            }
        }
        out = Value(handOver(list));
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
        bool closed = p_ != end_ && *p_ == '}';
        if (closed) {
            ++p_;
        }
        while (!closed) {
            if (p_ == end_ || *p_ != '"') {
                return false;
            }
            // Most names hold no escape and are made at once from the text.
            const std::optional<std::string_view> plain = plainString();
            Member& m = plain
                            ? list.emplace_back(std::piecewise_construct,
                                                std::forward_as_tuple(plain->data(), plain->size()),
                                                std::forward_as_tuple())
                            : list.emplace_back();
            if (!plain && !string(m.first)) {
                return false;
            }
            skipBlanks();
            if (p_ == end_ || *p_ != ':') {
                return false;
            }
            ++p_;
            skipBlanks();
            if (!value(m.second, Context::Object, depth)) {
                return false;
            }
            keepLastDuplicate(list, index, names);
            if (!next('}', closed)) {
                return false;
            }
        }
        out = Value(handOver(list));
        return true;
    }

    // The finished list of a container, of exact capacity. A scratch list that is exactly full
    // gives its buffer away and reserves as much again: containers of one shape in a row (the
    // devices of a station) then cost one allocation each and no moves.
    template <typename T>
    static std::vector<T> handOver(std::vector<T>& list) {
        const std::size_t n = list.size();
        if (list.capacity() != n) {
            return std::vector<T>(std::make_move_iterator(list.begin()),
                                  std::make_move_iterator(list.end()));
        }
        std::vector<T> done = std::move(list);
        list = std::vector<T>();
        list.reserve(n);
        return done;
    }

    // One of 64 bits for a name, from its length and three of its bytes; names of different
    // bits differ.
    static std::uint64_t nameBit(const std::string& name) {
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
    // names holds the bits of the names read so far: a name whose bit is not among them is new.
    static void keepLastDuplicate(std::vector<Member>& list, std::optional<NameIndex>& index,
                                  std::uint64_t& names) {
        const std::size_t last = list.size() - 1;
        std::size_t earlier = last;
        if (index) {
            earlier = *index->insert(last).first;
        } else {
            const std::uint64_t bit = nameBit(list[last].first);
            if ((names & bit) != 0) {
                for (std::size_t i = 0; i != last; ++i) {
                    if (list[i].first == list[last].first) {
                        earlier = i;
                        break;
                    }
                }
            }
            names |= bit;
            if (earlier == last && list.size() == kIndexFrom) {
                index.emplace(kIndexFrom * 4, NameHash{&list}, NameEq{&list});
                for (std::size_t i = 0; i != list.size(); ++i) {
                    index->insert(i);
                }
            }
        }
        if (earlier != last) {
            list[earlier].second = std::move(list[last].second);
            list.pop_back();
        }
    }

    const char* p_;
    const char* const end_;
    std::vector<std::unique_ptr<Level>> levels_;
};

std::optional<Value> read(std::string_view text) {
    return Parser(text).run();
}

}  // namespace plat::json
