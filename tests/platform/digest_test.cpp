#include "platform/digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Sha1Case {
    const char* name;
    std::string input;
    const char* hex;
};

void PrintTo(const Sha1Case& c, std::ostream* os) {
    *os << c.name;
}

class Sha1Vectors : public testing::TestWithParam<Sha1Case> {};

TEST_P(Sha1Vectors, MatchesFips180) {
    EXPECT_EQ(plat::sha1Hex(GetParam().input), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha1Vectors,
    testing::Values(
        Sha1Case{"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Sha1Case{"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Sha1Case{"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Sha1Case{"millionA", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The digest covers every byte given, not a C string ending at the first zero.
        Sha1Case{"embeddedZero", std::string("a\0b", 3),
                 "4a3dec2d1f8245280855c42db0ee4239f917fdb8"}),
    [](const testing::TestParamInfo<Sha1Case>& info) { return info.param.name; });

}  // namespace
