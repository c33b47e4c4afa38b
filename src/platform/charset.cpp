#include "platform/charset.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DOVREL_UTF8_AVX2 1
#endif

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace plat {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct MediaType {
    std::string type;     // lower case
    std::string subtype;  // lower case
    std::optional<std::string> charset;
};

// Reads one parameter value at s (quoted-string or token) and advances s past it.
std::string readParamValue(std::string_view& s) {
    std::string value;
    if (!s.empty() && s.front() == '"') {
        s.remove_prefix(1);
        while (!s.empty() && s.front() != '"') {
            if (s.front() == '\\' && s.size() > 1) {
                s.remove_prefix(1);
            }
            value += s.front();
            s.remove_prefix(1);
        }
        if (!s.empty()) {
            s.remove_prefix(1);
        }
        const size_t next = s.find(';');
        s.remove_prefix(next == std::string_view::npos ? s.size() : next);
        return value;
    }
    const size_t end = s.find(';');
    value = trim(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return value;
}

MediaType parseMediaType(std::string_view contentType) {
    MediaType mt;
    std::string_view rest = contentType;
    const size_t semi = rest.find(';');
    const std::string_view essence = trim(rest.substr(0, semi));
    rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi);
    const size_t slash = essence.find('/');
    if (slash != std::string_view::npos) {
        mt.type = asciiToLower(trim(essence.substr(0, slash)));
        mt.subtype = asciiToLower(trim(essence.substr(slash + 1)));
    }
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ';'
        const size_t eq = rest.find_first_of("=;");
        if (eq == std::string_view::npos || rest[eq] == ';') {
            rest.remove_prefix(eq == std::string_view::npos ? rest.size() : eq);
            continue;
        }
        const std::string_view name = trim(rest.substr(0, eq));
        rest.remove_prefix(eq + 1);
        while (!rest.empty() && isBlankOrBreak(rest.front())) {
            rest.remove_prefix(1);
        }
        std::string value = readParamValue(rest);
        if (!mt.charset && equalsNoCase(name, "charset")) {
            mt.charset = std::move(value);
        }
    }
    return mt;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void appendLatin1(std::string& out, std::string_view body) {
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

void appendAscii(std::string& out, std::string_view body) {
    for (const char ch : body) {
        out += static_cast<unsigned char>(ch) < 0x80 ? ch : '?';
    }
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The index of the first byte at or after i that has its high bit set; s.size() when none has.
// Replies are mostly ASCII, so whole blocks are tested at a time.
size_t skipAscii(std::string_view s, size_t i) {
    const char* const p = s.data();
#if defined(__SSE2__)
    while (s.size() - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(block)); high != 0) {
            return i + static_cast<size_t>(std::countr_zero(high));
        }
        i += 16;
    }
#endif
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    while (s.size() - i >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + i, sizeof word);
        if (const std::uint64_t high = word & kHighBits; high != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<size_t>(std::countr_zero(high)) / 8;
            } else {
                return i + static_cast<size_t>(std::countl_zero(high)) / 8;
            }
        }
        i += sizeof word;
    }
    while (i < s.size() && static_cast<unsigned char>(p[i]) < 0x80) {
        ++i;
    }
    return i;
}

#if defined(DOVREL_UTF8_AVX2)

// Thirty-two bytes at a time with AVX2, where the CPU has it: each byte is judged with the three
// before it by three table look-ups (the high and low half of the byte before, the high half of
// this one), whose common bits name what is wrong with the pair (a lead byte cut short, a
// continuation with no lead, an overlong form, a surrogate, a code point above U+10FFFF), and the
// second and third bytes after a three or four byte lead must be continuations.
namespace avx2 {

#define DOVREL_AVX2 __attribute__((target("avx2")))

constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;
constexpr std::uint8_t kTwoConts = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

DOVREL_AVX2 inline __m256i table(const std::uint8_t (&t)[16]) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(half);
}

DOVREL_AVX2 inline __m256i highNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The bytes of in shifted by n, the last n bytes of before coming first.
template <int n>
DOVREL_AVX2 inline __m256i shifted(__m256i in, __m256i before) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(before, in, 0x21), 16 - n);
}

// The bits of what is wrong at each byte of in, before being the block before it.
DOVREL_AVX2 inline __m256i errors(__m256i in, __m256i before) {
    static constexpr std::uint8_t kByte1High[16] = {
        kTooLong,
        kTooLong,
        kTooLong,
        kTooLong,
        kTooLong,
        kTooLong,
        kTooLong,
        kTooLong,
        kTwoConts,
        kTwoConts,
        kTwoConts,
        kTwoConts,
        kTooShort | kOverlong2,
        kTooShort,
        kTooShort | kOverlong3 | kSurrogate,
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
    };
    static constexpr std::uint8_t kByte1Low[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        kCarry | kOverlong2,
        kCarry,
        kCarry,
        kCarry | kTooLarge,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
    };
    static constexpr std::uint8_t kByte2High[16] = {
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
    };
    const __m256i prev1 = shifted<1>(in, before);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(table(kByte1High), highNibbles(prev1)),
            _mm256_shuffle_epi8(table(kByte1Low), _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(table(kByte2High), highNibbles(in)));
    // Only a byte two after a lead of 0xE0 and up, or three after one of 0xF0 and up, gets its
    // high bit here: it must be a continuation, which the tables mark as two in a row.
    const __m256i third = _mm256_subs_epu8(shifted<2>(in, before), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth =
        _mm256_subs_epu8(shifted<3>(in, before), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must23 =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Where a block that ends inside a sequence leaves it: non-zero unless in ends on a whole one.
DOVREL_AVX2 inline __m256i unfinished(__m256i in) {
    const __m256i last =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(in, last);
}

// The length of a prefix of s that is valid UTF-8 and ends where a sequence starts: the whole
// blocks before the first one with a fault, backed up to the start of a sequence cut by its edge.
DOVREL_AVX2 size_t validPrefix(std::string_view s) {
    const auto* const p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    __m256i before = _mm256_setzero_si256();
    __m256i open = _mm256_setzero_si256();
    size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i fault;
        if (_mm256_movemask_epi8(in) == 0) {
            // All ASCII: only a sequence the block before left open is wrong here.
            fault = open;
            open = _mm256_setzero_si256();
        } else {
            fault = errors(in, before);
            open = unfinished(in);
        }
        if (_mm256_testz_si256(fault, fault) == 0) {
            break;
        }
        before = in;
    }
    // A sequence that runs over the edge at i starts at one of the three bytes before it.
    for (size_t back = 1; back <= 3 && back <= i; ++back) {
        if (!isContinuation(s[i - back])) {
            return i - back;
        }
    }
    return i;
}

#undef DOVREL_AVX2

}  // namespace avx2

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

#endif

// Where the first invalid sequence at or after `from` starts; s.size() when there is none.
size_t validUpTo(std::string_view s, size_t from) {
#if defined(DOVREL_UTF8_AVX2)
    // Long texts are checked in blocks first; what the blocks leave is checked byte by byte.
    if (kHasAvx2 && s.size() - from >= 64) {
        from += avx2::validPrefix(s.substr(from));
    }
#endif
    size_t i = skipAscii(s, from);
    while (i < s.size()) {
        // The common two and three byte forms (no overlong form or surrogate possible) inline.
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t left = s.size() - i;
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(s[i + 1])) {
            i += 2;
        } else if (c >= 0xE1 && c <= 0xEF && c != 0xED && left >= 3 && isContinuation(s[i + 1]) &&
                   isContinuation(s[i + 2])) {
            i += 3;
        } else if (c >= 0x80) {
            const utf8::Sequence seq = utf8::sequenceAt(s, i);
            if (!seq.valid) {
                return i;
            }
            i += seq.length;
        } else {
            i = skipAscii(s, i + 1);
        }
    }
    return s.size();
}

// Copies valid UTF-8 through; each maximal invalid subpart becomes one U+FFFD.
void appendUtf8(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t end = validUpTo(s, i);
        out.append(s.substr(i, end - i));
        if (end == s.size()) {
            break;
        }
        out += kReplacement;
        i = end + utf8::sequenceAt(s, end).length;
    }
}

struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

bool isCharsetName(std::string_view name) {
    // Refuses "//TRANSLIT"-style suffixes and anything else that is no plain label.
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':' ||
                        c == '+';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Returns false when iconv does not know the charset. What iconv writes goes through the UTF-8
// check as well: from UCS-4 and WCHAR_T glibc passes code points beyond U+10FFFF on as four to
// six byte forms that are no UTF-8.
bool appendConverted(std::string& out, std::string_view body, const std::string& charset) {
    if (!isCharsetName(charset)) {
        return false;
    }
    const iconv_t raw = iconv_open("UTF-8", charset.c_str());
    if (raw == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    const Iconv cd(raw);
    std::string converted;
    char buffer[4096];
    // iconv takes a non-const pointer but never writes through it.
    char* in = const_cast<char*>(body.data());
    size_t inLeft = body.size();
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        const bool progressed = o != buffer;
        converted.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1) || (errno == E2BIG && progressed)) {
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut off at the end): skip one byte and go on.
        converted += kReplacement;
        ++in;
        --inLeft;
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
    converted.append(buffer, static_cast<size_t>(o - buffer));
    appendUtf8(out, converted);
    return true;
}

bool isUtf8Label(std::string_view charset) {
    const std::string name = asciiToLower(trim(charset));
    return name == "utf-8" || name == "utf8";
}

bool isJsonType(const MediaType& mt) {
    return (mt.type == "application" && mt.subtype == "json") || endsWith(mt.subtype, "+json");
}

}  // namespace

std::string decodeReply(std::string&& body, std::string_view contentType) {
    const MediaType mt = parseMediaType(contentType);
    const bool asUtf8 = mt.charset ? isUtf8Label(*mt.charset) : isJsonType(mt);
    if (asUtf8 && validUpTo(body, 0) == body.size()) {
        return std::move(body);
    }
    return decodeBody(body, contentType);
}

std::string decodeBody(std::string_view body, std::string_view contentType) {
    std::string out;
    out.reserve(body.size());
    const MediaType mt = parseMediaType(contentType);
    if (mt.charset) {
        if (isUtf8Label(*mt.charset)) {
            appendUtf8(out, body);
            return out;
        }
        const std::string name = asciiToLower(trim(*mt.charset));
        if (appendConverted(out, body, name)) {
            return out;
        }
        out.clear();
    }
    if (mt.type == "text" && (mt.subtype == "xml" || mt.subtype == "xml-external-parsed-entity" ||
                              endsWith(mt.subtype, "+xml"))) {
        appendAscii(out, body);
    } else if (isJsonType(mt)) {
        appendUtf8(out, body);
    } else {
        // ISO-8859-1 for text/* and byte = code point for the rest come out the same.
        appendLatin1(out, body);
    }
    return out;
}

std::string decodeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendUtf8(out, bytes);
    return out;
}

}  // namespace plat
