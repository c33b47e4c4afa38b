/*
 * Pins down how JSON text becomes values, how values are looked up and converted, and how they
 * become text again. Tables drive many of the cases: a row holds its name, its input and the
 * expected result, and a parameterised test runs read, Node or write on it. The reader takes the
 * first value at the top level and ignores what follows, but inside a container each value must be
 * followed by a comma or the right closer, and broken input gives no value. Nodes refer to values
 * owned by a Document, so the document's storage has to outlive them. Expected trees are built
 * with the small helpers and compared whole, with kinds and member order counting.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace plat::json {

// Shows the kind as well, so a decimal 9000.0 and an integer 9000 are told apart in failures.
void PrintTo(const Value& v, std::ostream* os) {
    // Indexed by the number of the kind, so the order must match the enumerators of Kind; a kind
    // added or moved there needs the same change here.
    static const char* const kKinds[] = {"null",   "boolean", "integer", "decimal",
                                         "string", "array",   "object"};
    *os << kKinds[static_cast<int>(v.kind())] << ' ' << write(v);
}

// Lets gtest, which finds PrintTo through the argument's namespace, show a read result in the same
// form as the Value it is compared with.
void PrintTo(const Document& d, std::ostream* os) {
    PrintTo(d.root(), os);
}

}  // namespace plat::json

namespace {

using plat::JsonError;
using plat::json::Document;
using plat::json::Kind;
using plat::json::kMaxDepth;
using plat::json::Member;
using plat::json::Node;
using plat::json::read;
using plat::json::Value;
using plat::json::write;

// Elements are copied, since an initializer list gives only const access to them.
Value arr(std::initializer_list<Value> elements) {
    Value v = Value::array();
    for (const Value& e : elements) {
        v.push(e);
    }
    return v;
}

// Goes through set, so members keep the order given here, which matters because equality compares
// order, and a repeated name would replace the earlier value.
Value obj(std::initializer_list<Member> members) {
    Value v = Value::object();
    for (const Member& m : members) {
        v.set(m.name(), m.value());
    }
    return v;
}

// Takes the length from the view, so NUL bytes inside survive: string_view("a\0b", 3) becomes a
// string of three bytes.
Value str(std::string_view s) {
    return Value(std::string(s));
}
// Names the integer kind outright, because Value(9000.0) is a decimal and does not equal
// i64(9000).
Value i64(std::int64_t i) {
    return Value(i);
}

// Failure messages and test names show a row's name instead of its bytes.
template <typename Row>
requires requires(const Row& r) {
    // Matches a type with a name field, as the row structs here have; a row without one would fall
    // back to gtest's own printing of its contents.
    r.name;
}
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

// The result becomes part of the test's name, so row names must be unique within a table and hold
// only letters, digits and underscores.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

// ---- reading ----

struct ReadRow {
    std::string name;
    // A std::string rather than a C string, so that a row can hold a NUL byte inside its text, as
    // RawNul does.
    std::string text;
    std::optional<Value> expected;  // nullopt: no value
};

// One fixture serves several tables; the prefix given to each instantiation tells them apart, as
// in FirstValue/ReadTest.ReadsAsExpected/Envelope.
class ReadTest : public testing::TestWithParam<ReadRow> {};

TEST_P(ReadTest, ReadsAsExpected) {
    // Two empty optionals are equal, so this one line covers both the rows with a value and those
    // that must give none.
    EXPECT_EQ(read(GetParam().text), GetParam().expected);
}

// In 01 the 0 is complete by itself, so reading stops there and gives 0, just as 12abc gives 12.
// The same digits inside an array fail (see NestedLeadingZero), because there the 1 is neither a
// comma nor a closer.
const ReadRow kFirstValueRows[] = {
    {"BlanksBeforeValueSkipped", " \t\r\n 42", i64(42)},
    {"TextAfterObjectIgnored", R"({"a":1} trailing {[)", obj({{"a", i64(1)}})},
    {"TextAfterNumberIgnored", "12abc", i64(12)},
    {"SecondValueIgnored", "[1] [2]", arr({i64(1)})},
    {"LeadingZeroEndsNumber", "01", i64(0)},
    {"Envelope",
     R"({"public_response":{"code":9000},"private_response":{"servertime":"2024-01-02 03:04:05"}})",
     obj({{"public_response", obj({{"code", i64(9000)}})},
          {"private_response", obj({{"servertime", str("2024-01-02 03:04:05")}})}})},
    {"BlanksInsideContainers", " [ 1 , { \"a\" : \"b\" } ] ",
     arr({i64(1), obj({{"a", str("b")}})})},
    {"EmptyContainersWithBlanks", "[ [ ] , { } ]", arr({Value::array(), Value::object()})},
};
INSTANTIATE_TEST_SUITE_P(FirstValue, ReadTest, testing::ValuesIn(kFirstValueRows),
                         rowName<ReadRow>);

// Only the exact lower-case words count. At the top level trueabc still gives true, as the rest is
// ignored, while [truex] fails because x can't follow a value in an array. Text that doesn't begin
// with a complete word falls back to a bare string, so nul gives the string "nul" and not null.
const ReadRow kWordRows[] = {
    {"True", "true", Value(true)},
    {"False", "false", Value(false)},
    {"Null", "null", Value()},
    {"TopLevelWordFollowedByLetters", "trueabc", Value(true)},
    {"TopLevelNullFollowedByLetters", "nullx", Value()},
    {"NestedWordFollowedByLetters", "[truex]", std::nullopt},
    {"NestedWordInObjectFollowedByLetters", R"({"a":falsey})", std::nullopt},
    {"NestedWordThenBlank", "[true ,null ]", arr({Value(true), Value()})},
    {"CapitalisedNullIsBare", "Null", str("Null")},
    {"UpperCaseTrueIsBare", "TRUE", str("TRUE")},
    {"ShortNullIsBare", "nul", str("nul")},
    {"ShortTrueIsBare", "tru", str("tru")},
    {"NestedShortWordsAreBare", "[nul,fals,Null]", arr({str("nul"), str("fals"), str("Null")})},
};
INSTANTIATE_TEST_SUITE_P(Words, ReadTest, testing::ValuesIn(kWordRows), rowName<ReadRow>);

// Text that starts no other kind of value becomes a string with the blanks around it cut off. At
// the top level it runs to the end of the text, commas and brackets included. In an array it stops
// at a comma or ], in an object at a comma or }, so [x}] holds "x}". If a container's text ends
// before such a stop there is no value, whereas empty text gives an empty string.
const ReadRow kBareRows[] = {
    {"EmptyText", "", str("")},
    {"OnlyBlanks", " \t\r\n ", str("")},
    {"HtmlPage", "<html>\r\n<body>502 Bad Gateway</body>\r\n</html>\r\n",
     str("<html>\r\n<body>502 Bad Gateway</body>\r\n</html>")},
    {"TopLevelTakesRestWithDelimiters", "abc, def] }", str("abc, def] }")},
    {"PlusSignIsNoStarter", "+1", str("+1")},
    {"InArrayUpToComma", "[abc def  , 1]", arr({str("abc def"), i64(1)})},
    {"InArrayUpToBracket", "[1, x\"y{ ]", arr({i64(1), str("x\"y{")})},
    {"InArrayMayHoldBrace", "[x}]", arr({str("x}")})},
    {"InObjectUpToComma", R"({"a": x y ,"b":2})", obj({{"a", str("x y")}, {"b", i64(2)}})},
    {"InObjectMayHoldBracket", R"({"a":x]})", obj({{"a", str("x]")}})},
    {"InArrayCutOff", "[abc", std::nullopt},
    {"InObjectCutOff", R"({"a":abc)", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(BareStrings, ReadTest, testing::ValuesIn(kBareRows), rowName<ReadRow>);

// A whole number is an integer while it fits 64 signed bits: 9223372036854775807 does, one more
// becomes a decimal. The rows of 18, 19 and 20 digits stand where the length alone proves a fit,
// where the value decides, and where no number fits. A point or exponent makes a decimal even of
// 9000.0. Decimals too large are clamped to plus or minus DBL_MAX instead of infinity, and too
// small ones become zero. A minus, point or exponent without its digit gives no value, not a bare
// string.
const ReadRow kNumberRows[] = {
    {"Zero", "0", i64(0)},
    {"NegativeZeroInteger", "-0", i64(0)},
    {"Integer", "123", i64(123)},
    {"Int64Max", "9223372036854775807", i64(std::numeric_limits<std::int64_t>::max())},
    {"Int64Min", "-9223372036854775808", i64(std::numeric_limits<std::int64_t>::min())},
    {"EighteenDigits", "999999999999999999", i64(999'999'999'999'999'999)},
    {"NegativeEighteenDigits", "-999999999999999999", i64(-999'999'999'999'999'999)},
    {"NineteenDigits", "1000000000000000000", i64(1'000'000'000'000'000'000)},
    {"NegativeNineteenDigits", "-1000000000000000001", i64(-1'000'000'000'000'000'001)},
    {"TwentyDigitsIsDecimal", "12345678901234567890", Value(12345678901234567890.0)},
    {"PastInt64MaxIsDecimal", "9223372036854775808", Value(9223372036854775808.0)},
    {"PastInt64MinIsDecimal", "-9223372036854775809", Value(-9223372036854775808.0)},
    {"Fraction", "12.5", Value(12.5)},
    {"FractionOfWholeIsDecimal", "9000.0", Value(9000.0)},
    {"NegativeFraction", "-28.05", Value(-28.05)},
    {"FifteenDigitFraction", "123456789012.345", Value(123456789012.345)},
    {"SixteenDigitFraction", "1234567890123.456", Value(1234567890123.456)},
    {"FractionBeyondDoublePrecision", "0.1000000000000000055511151231257827", Value(0.1)},
    {"ExponentIsDecimal", "1e3", Value(1000.0)},
    {"SignedUpperExponent", "-0.5E-1", Value(-0.05)},
    {"HugeExponentClamped", "1e400", Value(DBL_MAX)},
    {"NegativeHugeExponentClamped", "-1e400", Value(-DBL_MAX)},
    {"ManyDigitsClamped", "1" + std::string(400, '0'), Value(DBL_MAX)},
    {"TinyExponentIsZero", "1e-400", Value(0.0)},
    {"MinusAlone", "-", std::nullopt},
    {"MinusWithoutDigit", "-abc", std::nullopt},
    {"PointWithoutDigit", "1.", std::nullopt},
    {"ExponentWithoutDigit", "1e+", std::nullopt},
    {"NestedLeadingZero", "[01]", std::nullopt},
    {"InArray", "[-1,2.5,3e0]", arr({i64(-1), Value(2.5), Value(3.0)})},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ReadTest, testing::ValuesIn(kNumberRows), rowName<ReadRow>);

const ReadRow kStringRows[] = {
    {"Plain", R"("abc")", str("abc")},
    {"Empty", R"("")", str("")},
    {"SimpleEscapes", R"("q\"b\\s\/b\bf\fn\nr\rt\t")", str("q\"b\\s/b\bf\fn\nr\rt\t")},
    {"UnicodeAscii", R"("\u0041")", str("A")},
    {"UnicodeTwoBytes", R"("\u00e9")", str("\xC3\xA9")},
    {"UnicodeThreeBytesUpperHex", R"("\u4E2D")", str("\xE4\xB8\xAD")},
    {"SurrogatePairJoined", R"("\ud83d\ude00")", str("\xF0\x9F\x98\x80")},
    {"LoneHighSurrogate", R"("\ud800x")", str("\xEF\xBF\xBDx")},
    {"LoneLowSurrogate", R"("\udc00")", str("\xEF\xBF\xBD")},
    {"HighSurrogateThenOtherEscape", R"("\ud800\u0041")",
     str("\xEF\xBF\xBD"
         "A")},
    {"EscapedNul", R"("a\u0000b")", str(std::string_view("a\0b", 3))},
    {"RawControlCharacters", "\"a\tb\x01\n\x1f\"", str("a\tb\x01\n\x1f")},
    {"RawNul", std::string("\"a\0b\"", 5), str(std::string_view("a\0b", 3))},
    {"Utf8PassesThrough", "\"\xE4\xB8\xAD\xE6\x96\x87\"", str("\xE4\xB8\xAD\xE6\x96\x87")},
    {"LongPlain", R"("0123456789abcdef0123456789abcdefXY")",
     str("0123456789abcdef0123456789abcdefXY")},
    {"EscapedName", R"({"a\"b":1,"c\u0064":2})", obj({{"a\"b", i64(1)}, {"cd", i64(2)}})},
    {"UnknownEscape", R"("a\x")", std::nullopt},
    {"BadHexDigit", R"("\u12G4")", std::nullopt},
    {"ShortUnicodeEscape", R"("\u12")", std::nullopt},
    {"CutOff", R"("abc)", std::nullopt},
    {"CutOffAfterBackslash", R"("abc\)", std::nullopt},
    {"CutOffAfterEscapedQuote", R"("abc\")", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Strings, ReadTest, testing::ValuesIn(kStringRows), rowName<ReadRow>);

// What was read before the break is not handed out: [1,2 gives no value rather than an array of
// two. Commas may stand only between two entries, and unlike values, names can't be bare: {a:1}
// fails although [a] would read.
const ReadRow kBrokenRows[] = {
    {"ArrayCutOff", "[1,2", std::nullopt},
    {"ArrayCutOffAfterComma", "[1,", std::nullopt},
    {"OpenBracketOnly", "[", std::nullopt},
    {"OpenBraceOnly", "{", std::nullopt},
    {"ObjectCutOffAfterName", R"({"a")", std::nullopt},
    {"ObjectCutOffAfterColon", R"({"a":)", std::nullopt},
    {"ObjectCutOffAfterValue", R"({"a":1)", std::nullopt},
    {"NestedCutOff", R"({"a":[{"b":1})", std::nullopt},
    {"MissingColon", R"({"a" 1})", std::nullopt},
    {"MissingCommaInArray", "[1 2]", std::nullopt},
    {"MissingCommaInObject", R"({"a":1 "b":2})", std::nullopt},
    {"TrailingCommaInArray", "[1,]", std::nullopt},
    {"TrailingCommaInObject", R"({"a":1,})", std::nullopt},
    {"LeadingCommaInArray", "[,1]", std::nullopt},
    {"CommaOnlyObject", "{,}", std::nullopt},
    {"MissingValueInObject", R"({"a":})", std::nullopt},
    {"UnquotedName", "{a:1}", std::nullopt},
    {"NumberAsName", "{1:1}", std::nullopt},
    {"WrongCloser", "[1}", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Broken, ReadTest, testing::ValuesIn(kBrokenRows), rowName<ReadRow>);

// Three levels give [[[]]]: the innermost array is empty and counts as a level.
std::string nestedArrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Two levels give {"a":{"a":1}}; the number in the middle adds no level.
std::string nestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += R"({"a":)";
    }
    text += "1";
    text.append(static_cast<std::size_t>(levels), '}');
    return text;
}

TEST(ReadDepth, DeepestAllowedNestingReads) {
    const auto arrays = read(nestedArrays(kMaxDepth));
    ASSERT_TRUE(arrays.has_value());
    int depth = 1;
    // Follows the first element down until an empty array. The root counts as 1, so the total
    // equals the number of brackets opened and shows that no level was lost.
    for (const Value* v = &arrays->root(); !v->elements().empty(); v = &v->elements()[0]) {
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDepth);
    EXPECT_TRUE(read(nestedObjects(kMaxDepth)).has_value());
}

// Together with the test above this fixes the border for both kinds of container: kMaxDepth levels
// read, one more does not.
TEST(ReadDepth, OneLevelTooDeepGivesNoValue) {
    EXPECT_FALSE(read(nestedArrays(kMaxDepth + 1)).has_value());
    EXPECT_FALSE(read(nestedObjects(kMaxDepth + 1)).has_value());
}

// The depth limit must stop such input early; a reader that went down a call for each bracket
// without a limit could run out of stack. The second text has no closers at all, so the openers
// alone must be handled.
TEST(ReadDepth, VeryDeepInputGivesNoValue) {
    EXPECT_FALSE(read(nestedArrays(100'000)).has_value());
    EXPECT_FALSE(read(std::string(100'000, '[')).has_value());
    EXPECT_FALSE(read(nestedObjects(100'000)).has_value());
}

// A repeated name keeps the place of its first appearance and takes the value of its last: a stays
// before b but holds the object. The kind of the value may change on the way.
TEST(ReadDuplicates, LastWinsInPlaceOfFirst) {
    EXPECT_EQ(read(R"({"a":1,"b":2,"a":{"c":3}})"),
              obj({{"a", obj({{"c", i64(3)}})}, {"b", i64(2)}}));
    // Names are compared by exact bytes, so a and A are two members.
    EXPECT_EQ(read(R"({"a":1,"A":2})"), obj({{"a", i64(1)}, {"A", i64(2)}}));
    // Alike in length, first, middle and last byte, yet different names.
    EXPECT_EQ(read(R"({"abcdef":1,"abxdef":2,"abcdef":3})"),
              obj({{"abcdef", i64(3)}, {"abxdef", i64(2)}}));
    // A name with an escape repeats one without.
    EXPECT_EQ(read(R"({"ab":1,"x":2,"a\u0062":3,"":4,"":5})"),
              obj({{"ab", i64(3)}, {"x", i64(2)}, {"", i64(5)}}));
}

// Strings are searched for their end in blocks of sixteen and eight bytes: an escape or the
// closing quote at any place in or across a block, and text that ends inside one.
TEST(ReadStrings, EscapeAndEndAtEveryPlace) {
    // Up to 40 bytes before the escape or quote move it through more than two blocks of sixteen,
    // so it meets each offset in a block and both sides of each edge.
    for (std::size_t before = 0; before <= 40; ++before) {
        // The tail of 0 to 20 bytes changes how much text is left after the find, from less than a
        // block of eight to more than one of sixteen.
        for (std::size_t after = 0; after <= 20; after += 5) {
            const std::string head(before, 'a');
            const std::string tail(after, 'b');
            EXPECT_EQ(read("\"" + head + "\\n" + tail + "\""), str(head + "\n" + tail))
                << before << " " << after;
            // The number after the string shows that reading goes on right behind the closing
            // quote; an end found one byte off would break the array or the number.
            EXPECT_EQ(read("[\"" + head + "\"," + std::to_string(after) + "]"),
                      arr({str(head), i64(static_cast<std::int64_t>(after))}))
                << before;
            // With no quote to find, the search has to stop at the end of the text and fail, also
            // when that end falls inside a block.
            EXPECT_EQ(read("\"" + head + tail), std::nullopt) << before << " " << after;
        }
    }
}

// Past a few dozen members duplicates are found through an index; both sides of that border
// must give the same result.
TEST(ReadDuplicates, LastWinsInLargeObjects) {
    // 31, 32 and 33 lie close around the border, 10 well below it and 5000 far above.
    for (const int count : {10, 31, 32, 33, 5000}) {
        std::string text = "{";
        Value expected = Value::object();
        // The second round repeats each name with a new value: for a count of 10, k3 is first 3
        // and then 1 * 10 + 3 = 13, and only 13 may remain.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < count; ++i) {
                text += "\"k" + std::to_string(i) + "\":" + std::to_string(round * count + i) + ",";
                // The expected object is built through set, which replaces in place too, so the
                // reader and the builder are held to the same rule.
                expected.set("k" + std::to_string(i), i64(round * count + i));
            }
        }
        // Uses up the comma left by the loop and gives k0 a third value of another kind, reaching
        // back to the very first member.
        text += R"("k0":"last"})";
        expected.set("k0", str("last"));
        const auto v = read(text);
        ASSERT_TRUE(v.has_value()) << count;
        EXPECT_EQ(*v, expected) << count;
        // Three writes to k0 must not have moved it from the front.
        EXPECT_EQ(v->root().members().front().name(), "k0") << count;
    }
}

// ---- documents ----

// The board keeps a document and nodes into it while the document is moved around.
TEST(ReadDocument, NodesStayValidWhenTheDocumentMoves) {
    auto doc = read(R"({"list":[{"code":"0123456789abcdef0123"},2],"name":"x"})");
    ASSERT_TRUE(doc.has_value());
    // Both nodes are taken before the moves and used after them, so a move has to hand on the
    // storage the values lie in instead of copying them elsewhere.
    const Node root(&*doc);
    const Node code = root["list"].at(0)["code"];
    Document moved = std::move(*doc);
    std::optional<Document> again;
    again = std::move(moved);
    EXPECT_EQ(root["name"].text(), "x");
    EXPECT_EQ(code.text(), "0123456789abcdef0123");
    // Compares addresses, not contents: the root must be the very same object after two moves.
    EXPECT_EQ(&again->root(), &root.value());
    EXPECT_TRUE(doc->root().isNull());  // NOLINT(bugprone-use-after-move): moved-from is null
}

// Far more bytes of values than of text: the values outgrow the first block of the arena.
TEST(ReadDocument, ManySmallValues) {
    std::string text = "[";
    for (int i = 0; i < 100'000; ++i) {
        text += std::to_string(i % 10) + ",";
    }
    // Closes the list behind the loop's last comma with a nested array, whose string shows that
    // values placed late are intact too.
    text += "[\"last\"]]";
    const auto v = read(text);
    ASSERT_TRUE(v.has_value());
    const std::span<const Value> elements = v->root().elements();
    ASSERT_EQ(elements.size(), 100'001u);
    std::int64_t sum = 0;
    // Leaves out the last element, which is an array and would make integerValue throw.
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        sum += elements[i].integerValue();
    }
    // The digits 0 to 9 add up to 45 and the list holds 10,000 such runs, hence 450,000.
    EXPECT_EQ(sum, 450'000);
    EXPECT_EQ(Node(&*v).at(100'000).at(0).text(), "last");
}

// The document is destroyed at the end of the inner block, so the copy must own its strings, names
// and nested values. The long string and the name decoded from an escape are there because neither
// may still refer to the document's storage.
TEST(ReadDocument, CopyOfAReadValueOutlivesTheDocument) {
    Value copy;
    {
        const auto v = read(R"({"a":["a longer string than sixteen bytes",{"b\u0021":1.5}]})");
        ASSERT_TRUE(v.has_value());
        copy = v->root();
    }
    EXPECT_EQ(
        copy,
        obj({{"a", arr({str("a longer string than sixteen bytes"), obj({{"b!", Value(1.5)}})})}}));
    // The copy also has to accept changes like a value built by hand, with the new member added at
    // the end.
    copy.set("c", Value(true));
    EXPECT_EQ(write(copy), R"({"a":["a longer string than sixteen bytes",{"b!":1.5}],"c":true})");
}

// ---- lookups ----

class LookupTest : public testing::Test {
protected:
    void SetUp() override {
        auto v = read(R"({"obj":{"0":"zero","1":"one","Name":"x"},"arr":[10,20,30],)"
                      R"("str":"s","num":5,"nul":null,"empty":[]})");
        ASSERT_TRUE(v.has_value());
        // Moved into the fixture so that the nodes given out by root() have a document that lives
        // through the whole test body.
        doc_ = std::move(*v);
    }
    Node root() const { return Node(&doc_); }

    Document doc_;
};

TEST_F(LookupTest, MemberByExactName) {
    EXPECT_EQ(root()["obj"]["Name"].text(), "x");
    EXPECT_FALSE(root()["obj"]["name"].exists());
    EXPECT_FALSE(root()["missing"].exists());
}

// Looking up a name works on objects only: arr has an element at position 0, yet the name "0" does
// not find it. A member holding null does exist, which sets it apart from a missing one.
TEST_F(LookupTest, MemberOfNonObjectIsAbsent) {
    for (const char* name : {"arr", "str", "num", "nul"}) {
        EXPECT_TRUE(root()[name].exists()) << name;
        EXPECT_FALSE(root()[name]["0"].exists()) << name;
    }
}

// A lookup on an absent node gives another absent node, so a chain needs no check at each step.
// The error comes only when something is asked of the result, and then for a list or a length just
// as for text.
TEST_F(LookupTest, AbsentPropagates) {
    const Node absent = root()["missing"]["deeper"].at(0)["x"];
    EXPECT_FALSE(absent.exists());
    EXPECT_THROW(absent.value(), JsonError);
    EXPECT_THROW(absent.text(), JsonError);
    EXPECT_THROW(absent.integer(), JsonError);
    EXPECT_THROW(absent.entries(), JsonError);
    EXPECT_THROW(absent.length(), JsonError);
    EXPECT_FALSE(Node().exists());
}

// A position past the end is absent and does not throw.
TEST_F(LookupTest, AtOnArrayByPosition) {
    EXPECT_EQ(root()["arr"].at(0).integer(), 10);
    EXPECT_EQ(root()["arr"].at(2).integer(), 30);
    EXPECT_FALSE(root()["arr"].at(3).exists());
}

// On an object the position is turned into a name: at(0) finds the member "0". It is not the
// member's place, for obj has a third member, Name, and at(2) is still absent.
TEST_F(LookupTest, AtOnObjectByDigitName) {
    EXPECT_EQ(root()["obj"].at(0).text(), "zero");
    EXPECT_EQ(root()["obj"].at(1).text(), "one");
    EXPECT_FALSE(root()["obj"].at(2).exists());
}

TEST_F(LookupTest, AtOnOtherKindsIsAbsent) {
    for (const char* name : {"str", "num", "nul"}) {
        EXPECT_FALSE(root()[name].at(0).exists()) << name;
    }
}

// An object lists the values of its members in their order, without the names. Present values that
// hold no entries give an empty list, so a loop over them does nothing, while an absent node
// throws.
TEST_F(LookupTest, EntriesOfEachKind) {
    const auto elements = root()["arr"].entries();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].integer(), 10);
    EXPECT_EQ(elements[2].integer(), 30);

    const auto members = root()["obj"].entries();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].text(), "zero");
    EXPECT_EQ(members[2].text(), "x");

    for (const char* name : {"str", "num", "nul", "empty"}) {
        EXPECT_TRUE(root()[name].entries().empty()) << name;
    }
}

// Stricter than entries: even an object throws here, though its members can be listed.
TEST_F(LookupTest, LengthOnlyOfArrays) {
    EXPECT_EQ(root()["arr"].length(), 3u);
    EXPECT_EQ(root()["empty"].length(), 0u);
    for (const char* name : {"obj", "str", "num", "nul"}) {
        EXPECT_THROW(root()[name].length(), JsonError) << name;
    }
}

// ---- text and integer of a value ----

struct TextRow {
    std::string name;
    std::string json;
    std::string text;
};

class TextOfTest : public testing::TestWithParam<TextRow> {};

TEST_P(TextOfTest, Text) {
    const auto v = read(GetParam().json);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(Node(&*v).text(), GetParam().text);
}

const TextRow kTextRows[] = {
    {"String", R"("a\"b")", "a\"b"},
    {"StringOfDecimalDigits", R"("12.00")", "12.00"},
    {"Integer", "42", "42"},
    {"NegativeInteger", "-42", "-42"},
    {"Int64Min", "-9223372036854775808", "-9223372036854775808"},
    {"Decimal", "12.5", "12.5"},
    {"WholeDecimalKeepsPoint", "9000.0", "9000.0"},
    {"ExponentDecimal", "1e3", "1000.0"},
    {"LargeDecimal", "1.5e300", "1.5e+300"},
    {"ClampedDecimal", "1e999", "1.7976931348623157e+308"},
    {"NegativeZeroDecimal", "-0.0", "-0.0"},
    {"True", "true", "true"},
    {"False", "false", "false"},
    {"Null", "null", "null"},
    {"ArrayAsCompactJson", R"([ 1 , "a/b" , { "k" : null } ])", R"([1,"a\/b",{"k":null}])"},
    {"ObjectAsCompactJson", R"({ "x" : [ ] , "y" : { } })", R"({"x":[],"y":{}})"},
};
INSTANTIATE_TEST_SUITE_P(Values, TextOfTest, testing::ValuesIn(kTextRows), rowName<TextRow>);

struct SuccessRow {
    std::string name;
    std::string reply;
    bool success;
};

class SuccessCodeTest : public testing::TestWithParam<SuccessRow> {};

// The envelope's success test compares the text of code with "9000" exactly.
TEST_P(SuccessCodeTest, CodeTextComparedWith9000) {
    const auto v = read(GetParam().reply);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(Node(&*v)["public_response"]["code"].text() == "9000", GetParam().success);
}

// The string "9000" and the integer 9000 have the same text and both pass. The decimal 9000.0 has
// the text 9000.0 and fails, and a blank in the string is not trimmed.
const SuccessRow kSuccessRows[] = {
    {"StringCode", R"({"public_response":{"code":"9000"}})", true},
    {"IntegerCode", R"({"public_response":{"code":9000}})", true},
    {"DecimalCode", R"({"public_response":{"code":9000.0}})", false},
    {"BlankBeforeDigits", R"({"public_response":{"code":" 9000"}})", false},
    {"OtherCode", R"({"public_response":{"code":"9001"}})", false},
};
INSTANTIATE_TEST_SUITE_P(Envelope, SuccessCodeTest, testing::ValuesIn(kSuccessRows),
                         rowName<SuccessRow>);

struct IntegerRow {
    std::string name;
    std::string json;
    std::int64_t integer;
};

class IntegerOfTest : public testing::TestWithParam<IntegerRow> {};

TEST_P(IntegerOfTest, Integer) {
    const auto v = read(GetParam().json);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(Node(&*v).integer(), GetParam().integer);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and decimals out of range stop
// at the nearest 64-bit limit. A string counts only if it is wholly one optional sign and digits
// that fit; otherwise it gives 0. So 9223372036854775808 gives the maximum as a number but 0 as a
// string. Null and containers give 0 too, which means a 0 alone doesn't prove that a number was
// there.
const IntegerRow kIntegerRows[] = {
    {"Integer", "42", 42},
    {"NegativeInteger", "-7", -7},
    {"HalfDownToEven", "2.5", 2},
    {"HalfUpToEven", "3.5", 4},
    {"NegativeHalfToEven", "-2.5", -2},
    {"NegativeHalfUpToEven", "-3.5", -4},
    {"ZeroPointFive", "0.5", 0},
    {"BelowHalf", "2.4999", 2},
    {"AboveHalf", "2.5001", 3},
    {"NegativeAboveHalf", "-2.6", -3},
    {"HugeDecimalSaturates", "1e300", kMax},
    {"NegativeHugeDecimalSaturates", "-1e300", kMin},
    {"DecimalFromInt64Overflow", "9223372036854775808", kMax},
    {"True", "true", 1},
    {"False", "false", 0},
    {"DigitString", R"("12")", 12},
    {"NegativeDigitString", R"("-12")", -12},
    {"PlusDigitString", R"("+12")", 12},
    {"Int64MaxString", R"("9223372036854775807")", kMax},
    {"Int64MinString", R"("-9223372036854775808")", kMin},
    {"OverflowString", R"("9223372036854775808")", 0},
    {"LeadingBlankString", R"(" 12")", 0},
    {"TrailingBlankString", R"("12 ")", 0},
    {"DecimalString", R"("12.5")", 0},
    {"EmptyString", R"("")", 0},
    {"WordString", R"("abc")", 0},
    {"SignOnlyString", R"("-")", 0},
    {"PlusOnlyString", R"("+")", 0},
    {"TwoSignsString", R"("+-1")", 0},
    {"Null", "null", 0},
    {"Array", "[5]", 0},
    {"Object", R"({"a":5})", 0},
};
INSTANTIATE_TEST_SUITE_P(Values, IntegerOfTest, testing::ValuesIn(kIntegerRows),
                         rowName<IntegerRow>);

// Holds only if the text has enough digits: 0.1 + 0.2 needs all 17 of 0.30000000000000004 to
// differ from 0.3. The set also includes the smallest positive double, the smallest normal one and
// the largest. The text must read as a decimal as well, since an integer never equals one.
TEST(DecimalText, ReadsBackAsTheSameDouble) {
    for (const double d : {0.1, 0.1 + 0.2, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308, DBL_MAX,
                           -123456.789, 1e21, 1e-7}) {
        const auto v = read(plat::json::decimalText(d));
        ASSERT_TRUE(v.has_value()) << d;
        EXPECT_EQ(*v, Value(d)) << plat::json::decimalText(d);
    }
}

// ---- values and builders ----

TEST(ValueTest, WrongKindAccessRaises) {
    // The accessors of Value don't convert, unlike those of Node: integerValue throws on the
    // string "9000", where Node's integer would give 9000.
    EXPECT_THROW(Value(1).string(), JsonError);
    EXPECT_THROW(Value("9000").integerValue(), JsonError);
    EXPECT_THROW(Value(1).decimal(), JsonError);
    EXPECT_THROW(Value().boolean(), JsonError);
    EXPECT_THROW(Value::object().elements(), JsonError);
    EXPECT_THROW(Value::array().members(), JsonError);
    EXPECT_THROW(Value::object().push(Value(1)), JsonError);
    EXPECT_THROW(Value::array().set("a", Value(1)), JsonError);
}

TEST(ValueTest, SetReplacesInPlace) {
    Value v = Value::object();
    // set returns the value it changed, so calls can be chained. The third call finds a again and
    // replaces its 1 by 3, leaving two members with a still first.
    v.set("a", Value(1)).set("b", Value(2)).set("a", Value(3));
    ASSERT_EQ(v.members().size(), 2u);
    EXPECT_EQ(v.members()[0], Member("a", Value(3)));
    // find gives the address of the stored value itself, and nullptr both for a missing name and
    // for a value that is no object.
    EXPECT_EQ(v.find("b"), &v.members()[1].value());
    EXPECT_EQ(v.find("c"), nullptr);
    EXPECT_EQ(Value(1).find("a"), nullptr);
}

// The kind is part of a value, so 1 and 1.0 differ, and so do null and false. Objects with the
// same members in another order are unequal as well, which lets the reading tests check order.
TEST(ValueTest, Equality) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(false));
    EXPECT_EQ(arr({Value(1), Value("a")}), arr({Value(1), Value("a")}));
    EXPECT_NE(arr({Value(1)}), arr({Value(1), Value(1)}));
    EXPECT_NE(obj({{"a", Value(1)}, {"b", Value(2)}}), obj({{"b", Value(2)}, {"a", Value(1)}}));
}

TEST(ValueTest, CopiesAreDeepAndMovesEmptyTheSource) {
    Value original = obj({{"list", arr({Value("x")})}});
    Value copy = original;
    // Changes the copy only; if the two shared their members, the original's list would now be 1.
    copy.set("list", Value(1));
    EXPECT_EQ(original, obj({{"list", arr({Value("x")})}}));

    Value moved = std::move(original);
    EXPECT_TRUE(original.isNull());  // NOLINT(bugprone-use-after-move): moved-from is null
    EXPECT_EQ(moved, obj({{"list", arr({Value("x")})}}));
}

TEST(ValueTest, AssignFromOwnPart) {
    Value v = arr({arr({Value("inner")})});
    // The source lies inside the value being replaced, so the assignment has to secure it before
    // the old array is let go; otherwise it would read freed storage.
    v = v.elements()[0];
    EXPECT_EQ(v, arr({Value("inner")}));
    Value w = arr({Value("inner")});
    // elements() gives const access only, and a const source would be copied, so the cast is what
    // brings the move assignment into play.
    Value& part = const_cast<Value&>(w.elements()[0]);
    w = std::move(part);
    EXPECT_EQ(w, Value("inner"));
}

// ---- writing ----

struct WriteRow {
    std::string name;
    Value value;
    std::string text;
};

class WriteTest : public testing::TestWithParam<WriteRow> {};

TEST_P(WriteTest, WritesExactly) {
    EXPECT_EQ(write(GetParam().value), GetParam().text);
}

// Builds an object with a list of one device, so that the rows below differ only in the two codes
// and what has to be escaped in them.
Value deviceDish(std::string_view device, std::string_view dish) {
    return obj(
        {{"devicedish", arr({obj({{"devicecode", str(device)}, {"dishcode", str(dish)}})})}});
}

// Quote, backslash, slash and NUL are escaped, in names as in strings; the other control bytes
// tried here and UTF-8 go out as they are. The reader takes such raw bytes back, which the round
// trip below depends on. No blanks are written between tokens.
const WriteRow kWriteRows[] = {
    {"DeviceDish", deviceDish("12", "3005"),
     R"({"devicedish":[{"devicecode":"12","dishcode":"3005"}]})"},
    {"SlashQuoteBackslashInCode", deviceDish("A/1\"2\\", "30/05"),
     R"({"devicedish":[{"devicecode":"A\/1\"2\\","dishcode":"30\/05"}]})"},
    {"NulAsSixCharacters", str(std::string_view("a\0b", 3)), R"("a\u0000b")"},
    {"ControlAndNonAsciiUnchanged", str("\t\n\r\b\f\x01\x1f\xE4\xB8\xAD"),
     "\"\t\n\r\b\f\x01\x1f\xE4\xB8\xAD\""},
    {"NamesEscapedLikeStrings", obj({{"a/\"b", Value(1)}}), R"({"a\/\"b":1})"},
    {"EmptyObject", Value::object(), "{}"},
    {"EmptyArray", Value::array(), "[]"},
    {"Scalars", arr({Value(), Value(true), Value(false), i64(kMin), Value(9000.0), Value(12.5)}),
     "[null,true,false,-9223372036854775808,9000.0,12.5]"},
    {"Nested", obj({{"a", arr({Value::array(), obj({{"b", Value::object()}})})}}),
     R"({"a":[[],{"b":{}}]})"},
};
INSTANTIATE_TEST_SUITE_P(Values, WriteTest, testing::ValuesIn(kWriteRows), rowName<WriteRow>);

// What the string already holds must stay in front of the written text.
TEST(Writer, WriteToAppends) {
    std::string out = "x=";
    plat::json::writeTo(out, arr({Value(1)}));
    EXPECT_EQ(out, "x=[1]");
}

TEST(RoundTrip, WrittenValueReadsBackEqual) {
    // The 17 is the string's length in bytes: ten single ones, then a character of three and one
    // of four. It has to be given because the NUL in the middle would otherwise end the text
    // early.
    const Value v = obj({
        {"text", str(std::string_view("q\"b\\s/\0\t\x01\x7f\xE4\xB8\xAD\xF0\x9F\x98\x80", 17))},
        {"numbers", arr({i64(kMin), i64(kMax), Value(0.1), Value(-0.0), Value(DBL_MAX),
                         Value(5e-324), Value(9000.0)})},
        {"words", arr({Value(), Value(true), Value(false)})},
        {"na/me\"", obj({{"", Value::array()}, {"o", Value::object()}})},
    });
    const auto back = read(write(v));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
}

TEST(RoundTrip, CompactTextOfReadListReadsAgain) {
    const std::string reply =
        R"({"devices_list":[ {"devicecode":"1","dishprice":null,"makecount":3},)"
        R"( {"devicecode":2,"dishprice":12.00,"makecount":"4"} ]})";
    const auto v = read(reply);
    ASSERT_TRUE(v.has_value());
    // The list is taken out as text and read as a document of its own, so text() of an array must
    // give valid JSON with nothing lost.
    const std::string list = Node(&*v)["devices_list"].text();
    const auto again = read(list);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v->root().find("devices_list"));
    // The second element was read from 12.00. Only the number is kept, not its spelling, so its
    // text now has a single zero after the point.
    EXPECT_EQ(Node(&*again).at(1)["dishprice"].text(), "12.0");
}

}  // namespace
