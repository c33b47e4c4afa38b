#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct TrimCase {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
    std::string_view blanksTrimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class Trim : public testing::TestWithParam<TrimCase> {};

// trimBlanks leaves line breaks where trim takes them: a date followed by a line break is no date.
TEST_P(Trim, TakesBlanksAndLineBreaksOrBlanksOnly) {
    EXPECT_EQ(plat::trim(GetParam().text), GetParam().trimmed);
    EXPECT_EQ(plat::trimBlanks(GetParam().text), GetParam().blanksTrimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    testing::Values(TrimCase{"empty", "", "", ""}, TrimCase{"onlyBlanks", " \t ", "", ""},
                    TrimCase{"innerBlanksKept", " a \t b ", "a \t b", "a \t b"},
                    TrimCase{"crlf", "a\r\n", "a", "a\r\n"},
                    TrimCase{"breaksAmidBlanks", " \r\n a\t\n ", "a", "\r\n a\t\n"},
                    TrimCase{"onlyBreaks", "\r\n", "", "\r\n"},
                    // Vertical tab, form feed and NUL are no blanks in JSON, HTTP or settings.
                    TrimCase{"otherControls", "\v\fa\0"sv, "\v\fa\0"sv, "\v\fa\0"sv}),
    [](const testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

}  // namespace
