#include "platform/form.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct EncodeCase {
    const char* name;
    std::string text;
    std::string encoded;
};

// Failure messages name a table row instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class FormEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(FormEncode, EscapesAllButTheKeptSet) {
    EXPECT_EQ(plat::formEncode(GetParam().text), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormEncode,
    testing::Values(EncodeCase{"keptSet", "AZaz09*-._", "AZaz09*-._"}, EncodeCase{"empty", "", ""},
                    EncodeCase{"spaceAsPlus", "a b  c", "a+b++c"},
                    EncodeCase{"separators", "=&+%", "%3D%26%2B%25"},
                    EncodeCase{"timestamp", "2020-09-01 10:05:00", "2020-09-01+10%3A05%3A00"},
                    EncodeCase{"crlf", "a\r\nb", "a%0D%0Ab"},
                    EncodeCase{"jsonPunctuation", R"({"k":[1,2]})", "%7B%22k%22%3A%5B1%2C2%5D%7D"},
                    EncodeCase{"notKeptAscii", "~/'!()", "%7E%2F%27%21%28%29"},
                    EncodeCase{"zeroAndHighBytes", std::string("\0\xff", 2), "%00%FF"},
                    EncodeCase{"chinese", "中文", "%E4%B8%AD%E6%96%87"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

TEST(FormEncodeTo, AppendsToWhatIsThere) {
    std::string out = "sign=";
    plat::formEncodeTo(out, "a=b");
    EXPECT_EQ(out, "sign=a%3Db");
}

}  // namespace
