/*
 * Feeds byte strings with a content type to plat::decodeBody and plat::decodeReply and compares
 * the UTF-8 text that comes back. Three tables drive one parameterised test: a charset that is
 * named, one that follows from the media type, and one that cannot be used. Random short bodies
 * then only have to give valid UTF-8, which iconv judges. Long JSON bodies are checked with one
 * sequence moved across block edges, and as random mixtures compared with a plain decoder written
 * here. The random generators have fixed seeds, so a failing round comes back on the next run.
 */
#include "platform/charset.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The name becomes part of the test's name, so it must be unique within its table and hold nothing
// but letters and digits. A body with NUL bytes needs an explicit length, or the literal ends at
// the first one.
struct DecodeCase {
    const char* name;
    std::string body;
    std::string contentType;
    std::string text;
};

// Failure messages name a table row instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeBody : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, DecodesByContentType) {
    EXPECT_EQ(plat::decodeBody(GetParam().body, GetParam().contentType), GetParam().text);
    // The path that hands a valid body back without a copy must agree.
    EXPECT_EQ(plat::decodeReply(std::string(GetParam().body), GetParam().contentType),
              GetParam().text);
}

// E9 is é in ISO-8859-1. In UTF-8 it opens a three-byte sequence, so on its own it is invalid
// there, which lets one body tell the two readings apart.
const std::string kCafeLatin1 = "caf\xE9";
const std::string kZhongUtf8 = "\xE4\xB8\xAD";  // 中

// In utf8Invalid, FF gives one U+FFFD and the cut-off E4 B8 before z gives one for both bytes. ED
// A0 80 would be a surrogate: A0 may not follow ED, so each of the three bytes counts alone. C0 AF
// gives two more, five in a row after z.
INSTANTIATE_TEST_SUITE_P(
    NamedCharset, DecodeBody,
    testing::Values(
        DecodeCase{"utf8", "中文", "text/plain; charset=utf-8", "中文"},
        DecodeCase{"utf8UpperQuoted", "中文", R"(Text/Plain; CHARSET="UTF-8")", "中文"},
        DecodeCase{"utf8AliasWithBlanks", "中文", "application/json ; charset = utf8 ", "中文"},
        DecodeCase{"utf8Invalid", "a\xFF\xE4\xB8z\xED\xA0\x80\xC0\xAF",
                   "application/json; charset=utf-8",
                   "a\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"gbk", "\xD6\xD0\xCE\xC4", "text/html; charset=gbk", "中文"},
        DecodeCase{"gbkCutOff", "\xD6\xD0\xD6", "text/html; charset=GBK", "中\uFFFD"},
        DecodeCase{"gbkInvalidThenValid", "\xFF\xD6\xD0", "text/html; charset=gbk", "\uFFFD中"},
        DecodeCase{"latin1", kCafeLatin1, "text/plain; charset=ISO-8859-1", "café"},
        DecodeCase{"utf16WithBom", "\xFF\xFE\x2D\x4E", "text/plain; charset=utf-16", "中"},
        // iconv writes these past U+10FFFF as F4 90 80 80 and FD BF BF BF BF BF.
        DecodeCase{"ucs4BeyondUnicode", std::string("\x00\x11\x00\x00\x00\x00\x4E\x2D", 8),
                   "text/plain; charset=UCS-4BE", "\uFFFD\uFFFD\uFFFD\uFFFD中"},
        DecodeCase{"ucs4FarBeyondUnicode", "\x7F\xFF\xFF\xFF", "text/plain; charset=ucs-4",
                   "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"quotedSemicolonIsNoSeparator", kZhongUtf8,
                   R"(text/plain; x="a;charset=gbk"; charset=utf-8)", "中"},
        DecodeCase{"unclosedQuoteRunsToTheEnd", "\xD6\xD0", "text/plain; charset=\"gbk", "中"},
        DecodeCase{"firstCharsetCounts", kZhongUtf8, "text/plain; charset=utf-8; charset=gbk",
                   "中"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// With no charset named, the media type decides. Bytes outside ASCII become a question mark each
// under the XML types of text/, while JSON is read as UTF-8. The other rows read each byte as one
// Latin-1 character, so the three bytes of 中 come out as three characters.
INSTANTIATE_TEST_SUITE_P(
    ByMediaType, DecodeBody,
    testing::Values(
        DecodeCase{"textIsLatin1", kCafeLatin1, "text/html", "café"},
        DecodeCase{"textUtf8BytesStayLatin1", kZhongUtf8, "text/plain", "\u00E4\u00B8\u00AD"},
        DecodeCase{"xmlIsAscii", kCafeLatin1, "text/xml", "caf?"},
        DecodeCase{"xmlEntityIsAscii", kCafeLatin1, "TEXT/XML-External-Parsed-Entity", "caf?"},
        DecodeCase{"plusXmlIsAscii", kCafeLatin1, "text/vnd.menu+xml", "caf?"},
        DecodeCase{"applicationXmlIsBytes", kCafeLatin1, "application/xml", "café"},
        DecodeCase{"jsonIsUtf8", kZhongUtf8, "application/json", "中"},
        DecodeCase{"plusJsonIsUtf8", kZhongUtf8, "application/problem+json", "中"},
        DecodeCase{"jsonInvalidUtf8", "[\"\xE9\"]", "application/json", "[\"\uFFFD\"]"},
        DecodeCase{"octetsAreBytes", kZhongUtf8, "application/octet-stream", "\u00E4\u00B8\u00AD"},
        DecodeCase{"noContentType", kZhongUtf8, "", "\u00E4\u00B8\u00AD"},
        DecodeCase{"noSlash", kCafeLatin1, "json", "café"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// A charset that cannot be used gives the same text as if none were named: é for text, 中 for JSON,
// a question mark for XML. The last row matters because glibc's iconv takes suffixes such as
// //TRANSLIT as part of a charset name.
INSTANTIATE_TEST_SUITE_P(
    UnusableCharset, DecodeBody,
    testing::Values(
        DecodeCase{"unknownOnText", kCafeLatin1, "text/plain; charset=x-no-such-set", "café"},
        DecodeCase{"unknownOnJson", kZhongUtf8, "application/json; charset=bogus", "中"},
        DecodeCase{"unknownOnXml", kCafeLatin1, "text/xml; charset=bogus", "caf?"},
        DecodeCase{"empty", kCafeLatin1, "text/plain; charset=", "café"},
        DecodeCase{"iconvSuffixRefused", kCafeLatin1, "text/plain; charset=ascii//TRANSLIT",
                   "café"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// With glibc iconv_t is itself a pointer, so a unique_ptr can hold the descriptor and close it on
// return.
struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Checked by glibc's own UTF-8 decoder rather than by a copy of the one under test.
bool isUtf8(const std::string& text) {
    const std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose> cd(
        iconv_open("UTF-32LE", "UTF-8"));
    // A UTF-8 byte yields at most one code point, which is four bytes in UTF-32LE. The output
    // therefore cannot run full, and an error from iconv points at the text.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t oLeft = out.size();
    // iconv also reports a sequence cut off at the end of the input, so a truncated last character
    // counts as invalid.
    return iconv(cd.get(), &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1);
}

TEST(DecodeBodyAnyInput, AlwaysGivesValidUtf8) {
    const std::vector<std::string> types = {"",
                                            "text/plain",
                                            "text/xml",
                                            "text/plain; charset=utf-8",
                                            "text/plain; charset=gbk",
                                            "text/plain; charset=utf-16",
                                            "text/plain; charset=iso-2022-jp",
                                            "text/plain; charset=ucs-4",
                                            "application/json"};
    std::mt19937 random(20200901);
    // The standard does not allow uniform_int_distribution over char types, so bytes are drawn as
    // int and cast.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 40);
    for (int round = 0; round < 500; ++round) {
        std::string body(length(random), '\0');
        for (char& c : body) {
            c = static_cast<char>(byte(random));
        }
        // Each body is tried under each type, so UTF-16 and UCS-4 also meet lengths that are no
        // multiple of their unit.
        for (const std::string& type : types) {
            ASSERT_TRUE(isUtf8(plat::decodeBody(body, type))) << type << " round " << round;
        }
    }
}

// Long mostly-ASCII text is checked in blocks; a sequence must read the same wherever it falls
// against a block edge, and also where the text ends straight after it.
TEST(DecodeBodyLongText, SequenceReadsTheSameAtEveryOffset) {
    struct Sequence {
        std::string bytes;
        std::string text;
    };
    // The valid rows include edges of the encoding: U+0800 is the lowest three-byte character and
    // U+D7FF the last before the surrogates. F4 90 80 80 lies just past U+10FFFF. No filler begins
    // with a continuation byte, so the cut-off E4 B8 is never completed by what follows it.
    const std::vector<Sequence> sequences = {
        {"\xC3\xA9", "é"},
        {kZhongUtf8, "中"},
        {"\xE0\xA0\x80", "\u0800"},
        {"\xED\x9F\xBF", "\uD7FF"},
        {"\xF0\x9F\x98\x80", "\U0001F600"},
        {"\x80", "\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xE4\xB8", "\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    // Text around the sequence in ASCII, and in Chinese (no block of it is all ASCII) shifted by
    // up to two bytes, so that the sequence falls on every byte of two block edges.
    struct Filler {
        const char* name;
        std::string unit;
        std::string after;
    };
    const std::vector<Filler> fillers = {{"ascii", "a", "b"},
                                         {"chinese", kZhongUtf8, "\xE6\x96\x87"}};
    for (const Sequence& seq : sequences) {
        for (const Filler& filler : fillers) {
            for (size_t shift = 0; shift < filler.unit.size(); ++shift) {
                // For Chinese, 0 to 24 characters after a shift of 0, 1 or 2 bytes give each
                // prefix length from 0 to 74 once. ASCII has a single shift and covers 0 to 72.
                for (size_t units = 0; units * filler.unit.size() <= 72; ++units) {
                    std::string before(shift, 'x');
                    for (size_t u = 0; u < units; ++u) {
                        before += filler.unit;
                    }
                    // These count filler units, not bytes: 40 is 40 bytes of ASCII but 120 of
                    // Chinese. Zero ends the text straight after the sequence.
                    for (const size_t after : {0, 1, 7, 17, 40}) {
                        std::string tail;
                        for (size_t a = 0; a < after; ++a) {
                            tail += filler.after;
                        }
                        const std::string body = before + seq.bytes + tail;
                        const std::string text = before + seq.text + tail;
                        EXPECT_EQ(plat::decodeBody(body, "application/json"), text)
                            << filler.name << " before " << before.size() << " after " << after;
                        EXPECT_EQ(plat::decodeReply(std::string(body), "application/json"), text)
                            << filler.name << " before " << before.size() << " after " << after;
                    }
                }
            }
        }
    }
}

// The UTF-8 reading of bytes, one sequence at a time: each maximal invalid subpart becomes one
// U+FFFD.
std::string ReadByByte(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Zero marks a byte that cannot start a sequence: a continuation byte, C0 and C1, which
        // could only begin overlong forms, and F5 upwards, which would pass U+10FFFF.
        size_t len = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
        // Only the second byte has narrower limits. They shut out overlong forms after E0 and F0,
        // surrogates after ED and values past U+10FFFF after F4.
        const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        // Starting at 1 takes the lead byte even when it is invalid, so the outer loop always
        // moves on. A byte that breaks the sequence is not taken and is read again as a possible
        // start.
        size_t j = 1;
        while (j < len && i + j < s.size()) {
            const auto d = static_cast<unsigned char>(s[i + j]);
            if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) {
                break;
            }
            ++j;
        }
        // F0 9F 98 followed by a stops at j = 3 of 4 and gives one mark for three bytes. E0 80 AF
        // stops at j = 1, and its other two bytes then give a mark each.
        out += len != 0 && j == len ? s.substr(i, j) : "\xEF\xBF\xBD";
        i += j;
    }
    return out;
}

// Long texts of valid characters of every length with a fault here and there, against the
// reading one sequence at a time.
TEST(DecodeBodyLongText, MixedTextReadsAsSequenceBySequence) {
    const std::vector<std::string> pieces = {
        "a", "{\"k\":", "\xC3\xA9", kZhongUtf8, "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",
        "\xF4\x8F\xBF\xBF",
        // faults
        "\x80", "\xBF\xBF", "\xC0\xAF", "\xC1", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80", "\xF5\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\xE4\xB8", "\xF0\x9F\x98"};
    // Must match the number of pieces listed before the faults, as valid picks by index below it.
    constexpr size_t kValidPieces = 7;
    std::mt19937 random(20270102);
    std::uniform_int_distribution<size_t> valid(0, kValidPieces - 1);
    std::uniform_int_distribution<size_t> any(0, pieces.size() - 1);
    std::uniform_int_distribution<int> faultOneIn(0, 40);
    for (int round = 0; round < 300; ++round) {
        std::string body;
        // Runs from 1 to 120 pieces and starts over at round 120, so short and long texts both
        // occur.
        const size_t count = static_cast<size_t>(round) % 120 + 1;
        for (size_t n = 0; n < count; ++n) {
            // One draw in 41 picks from the whole list, which may still give a valid piece.
            body += pieces[faultOneIn(random) == 0 ? any(random) : valid(random)];
        }
        // Computed from the joined body, because neighbouring pieces can combine: E4 B8 followed
        // by 80 is a valid character.
        const std::string expected = ReadByByte(body);
        ASSERT_EQ(plat::decodeBody(body, "application/json"), expected) << "round " << round;
        ASSERT_EQ(plat::decodeReply(std::string(body), "application/json"), expected)
            << "round " << round;
    }
}

}  // namespace
