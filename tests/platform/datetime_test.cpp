#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace {

using plat::DateTime;
using plat::DateTimeParts;
using plat::DosDateTime;
using plat::RegionalSettings;

}  // namespace

namespace plat {

bool operator==(const DateTimeParts& a, const DateTimeParts& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

void PrintTo(const DateTimeParts& p, std::ostream* os) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    *os << buf;
}

}  // namespace plat

namespace {

DateTimeParts at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return {y, mo, d, h, mi, s, ms};
}

DateTime value(const DateTimeParts& p) {
    const std::optional<DateTime> t = plat::encodeDateTime(p);
    EXPECT_TRUE(t.has_value());
    return t.value_or(0);
}

constexpr double kMs = 1.0 / 86'400'000;

TEST(DateTimeEncode, KnownDayCountsRoundTrip) {
    const struct {
        DateTimeParts parts;
        DateTime expected;
    } cases[] = {
        {at(1899, 12, 30), 0},
        {at(1899, 12, 31), 1},
        {at(1900, 1, 1), 2},
        {at(1900, 2, 28), 60},
        {at(1900, 3, 1), 61},  // 1900 is no leap year
        {at(1970, 1, 1), 25569},
        {at(2000, 2, 29), 36585},
        {at(2024, 2, 29, 12), 45351.5},
        {at(2024, 3, 1, 6), 45352.25},
        {at(1899, 12, 29, 6), -1.25},  // before the origin the fraction still counts forward
        {at(1899, 12, 29, 18), -1.75},
        {at(1, 1, 1), -693593},
        {at(9999, 12, 31, 23, 59, 59, 999), 2958465 + 86'399'999 * kMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.parts));
        EXPECT_DOUBLE_EQ(value(c.parts), c.expected);
        EXPECT_EQ(plat::decodeDateTime(c.expected), c.parts);
    }
}

TEST(DateTimeEncode, RejectsInvalidParts) {
    const DateTimeParts cases[] = {
        at(0, 1, 1),
        at(10000, 1, 1),
        at(2024, 0, 1),
        at(2024, 13, 1),
        at(2024, 1, 0),
        at(2024, 1, 32),
        at(2023, 2, 29),
        at(1900, 2, 29),
        at(2024, 4, 31),
        at(2024, 1, 1, 24),
        at(2024, 1, 1, -1),
        at(2024, 1, 1, 0, 60),
        at(2024, 1, 1, 0, 0, 60),
        at(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto& p : cases) {
        EXPECT_FALSE(plat::encodeDateTime(p).has_value()) << ::testing::PrintToString(p);
    }
}

TEST(DateTimeDecode, RoundsToTheNearestMillisecond) {
    const DateTime ten = value(at(2024, 5, 6, 10));
    const struct {
        const char* name;
        DateTime t;
        DateTimeParts expected;
    } cases[] = {
        {"just below ten", ten - kMs / 10, at(2024, 5, 6, 10)},
        {"just above ten", ten + kMs / 10, at(2024, 5, 6, 10)},
        {"six tenths of a millisecond round up", ten + kMs * 0.6, at(2024, 5, 6, 10, 0, 0, 1)},
        {"end of day carries to the next", value(at(2024, 5, 6)) + 1 - kMs / 10, at(2024, 5, 7)},
        {"carry before the origin moves forward in time", -1 - (1 - kMs / 10), at(1899, 12, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::decodeDateTime(c.t), c.expected) << c.name;
    }
}

class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void useZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalTime, FromTimeTUsesTheLocalZone) {
    useZone("UTC0");
    EXPECT_DOUBLE_EQ(plat::fromTimeT(0), 25569);
    EXPECT_EQ(plat::decodeDateTime(plat::fromTimeT(1'700'000'000)), at(2023, 11, 14, 22, 13, 20));
    useZone("CST-8");
    EXPECT_EQ(plat::decodeDateTime(plat::fromTimeT(0)), at(1970, 1, 1, 8));
}

TEST_F(LocalTime, NowAgreesWithTheClock) {
    useZone("CST-8");
    const DateTime before = plat::fromTimeT(std::time(nullptr));
    const DateTime current = plat::now();
    const DateTime after = plat::fromTimeT(std::time(nullptr) + 1);
    EXPECT_GE(current, before);
    EXPECT_LE(current, after);
}

// Overrides nest: each one restores the clock it found, the last one the machine's.
TEST(ClockOverride, NowReadsTheClockInForceAndTheOneBeforeAfterIt) {
    const DateTime fixed = value(at(2026, 12, 21, 3, 14, 7));
    {
        const plat::ClockOverride outer([fixed] { return fixed; });
        EXPECT_EQ(plat::now(), fixed);
        {
            DateTime advancing = fixed;
            const plat::ClockOverride inner([&advancing] { return advancing += 1.0 / 86'400; });
            EXPECT_EQ(plat::formatDateTime(plat::now()), "2026-12-21 03:14:08");
            EXPECT_EQ(plat::formatDateTime(plat::now()), "2026-12-21 03:14:09");
        }
        EXPECT_EQ(plat::now(), fixed);
    }
    const DateTime before = plat::systemClock();
    const DateTime current = plat::now();
    EXPECT_GE(current, before);
    EXPECT_LE(current, plat::systemClock());
}

TEST(DateTimeFormat, EveryHourOnTheTwentyFourHourClock) {
    for (int h = 0; h < 24; ++h) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "2024-03-05 %02d:07:09", h);
        EXPECT_EQ(plat::formatDateTime(value(at(2024, 3, 5, h, 7, 9))), expected);
    }
}

TEST(DateTimeFormat, UsesTheRegionalTimeSeparatorOnly) {
    RegionalSettings rs;
    rs.timeSeparator = '.';
    rs.dateSeparator = '/';
    EXPECT_EQ(plat::formatDateTime(value(at(987, 1, 2, 13, 4, 5)), rs), "0987-01-02 13.04.05");
}

TEST(DateTimeFormat, MillisecondsNeverRoundTheSecondUp) {
    EXPECT_EQ(plat::formatDateTime(value(at(2024, 12, 31, 23, 59, 59, 999))),
              "2024-12-31 23:59:59");
}

TEST(DateTimeFormat, LocaleForm) {
    RegionalSettings dayFirst;
    dayFirst.shortDateFormat = "dd/MM/yyyy";
    dayFirst.dateSeparator = '.';
    dayFirst.timeSeparator = '.';
    RegionalSettings twelveHour;
    twelveHour.shortDateFormat = "M/d/yy";
    twelveHour.dateSeparator = '/';
    twelveHour.longTimeFormat = "h:mm:ss tt";
    const RegionalSettings defaults;
    const struct {
        DateTimeParts parts;
        const RegionalSettings& rs;
        const char* expected;
    } cases[] = {
        {at(2024, 3, 5), defaults, "2024-03-05"},
        {at(2024, 3, 5, 0, 0, 1), defaults, "2024-03-05 00:00:01"},
        {at(2024, 3, 5, 0, 0, 0, 1), defaults, "2024-03-05 00:00:00"},
        {at(2024, 3, 5, 13, 7, 9), defaults, "2024-03-05 13:07:09"},
        {at(2024, 3, 5, 13, 7, 9), dayFirst, "05.03.2024 13.07.09"},
        {at(2024, 3, 5, 13, 7, 9), twelveHour, "3/5/24 1:07:09 PM"},
        {at(2024, 3, 5, 0, 30), twelveHour, "3/5/24 12:30:00 AM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::formatLocaleDateTime(value(c.parts), c.rs), c.expected);
    }
}

TEST(DateTimeIncMonths, CalendarMonthsKeepTheTimeOfDay) {
    const struct {
        DateTimeParts from;
        int months;
        DateTimeParts expected;
    } cases[] = {
        {at(2024, 2, 29, 10, 11, 12, 13), 12, at(2025, 2, 28, 10, 11, 12, 13)},
        {at(2024, 2, 29), 48, at(2028, 2, 29)},
        {at(2023, 1, 31), 1, at(2023, 2, 28)},
        {at(2024, 1, 31), 1, at(2024, 2, 29)},
        {at(2024, 1, 31), 3, at(2024, 4, 30)},
        {at(2024, 12, 15, 23, 59, 59), 1, at(2025, 1, 15, 23, 59, 59)},
        {at(2024, 3, 31), -1, at(2024, 2, 29)},
        {at(2024, 1, 15), -1, at(2023, 12, 15)},
        {at(2024, 1, 15), -13, at(2022, 12, 15)},
        {at(2024, 5, 6, 7), 0, at(2024, 5, 6, 7)},
        {at(1899, 12, 29, 6), 1, at(1900, 1, 29, 6)},
        {at(1900, 1, 29, 6), -1, at(1899, 12, 29, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from) + " + " + std::to_string(c.months));
        EXPECT_DOUBLE_EQ(plat::incMonths(value(c.from), c.months), value(c.expected));
    }
}

struct ParseCase {
    const char* text;
    std::optional<DateTimeParts> expected;
};

void expectParses(const ParseCase& c, const RegionalSettings& rs) {
    const std::optional<DateTime> t = plat::parseDateTime(c.text, rs, 2026);
    if (!c.expected) {
        EXPECT_FALSE(t.has_value()) << '"' << c.text << "\" gave " << t.value_or(0);
        return;
    }
    ASSERT_TRUE(t.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(plat::decodeDateTime(*t), *c.expected) << '"' << c.text << '"';
}

TEST(DateTimeParse, RegionalDefaults) {
    const ParseCase cases[] = {
        {"2024-01-02", at(2024, 1, 2)},
        {"  2024-01-02 10:20:30 \t", at(2024, 1, 2, 10, 20, 30)},
        {"2024-1-2 3:04", at(2024, 1, 2, 3, 4)},
        {"2024-01-02\t\t10:20", at(2024, 1, 2, 10, 20)},
        {"2024-01-02 10:20:30.5", at(2024, 1, 2, 10, 20, 30, 500)},
        {"2024-01-02 10:20:30.123", at(2024, 1, 2, 10, 20, 30, 123)},
        {"2024-02-29 23:59:59", at(2024, 2, 29, 23, 59, 59)},
        {"0999-01-02", at(999, 1, 2)},
        // Two-digit years fall in 1976..2075 around 2026.
        {"25-01-02", at(2025, 1, 2)},
        {"80-01-02", at(1980, 1, 2)},
        {"76-01-02", at(1976, 1, 2)},
        {"75-01-02", at(2075, 1, 2)},
        {"0-01-02", at(2000, 1, 2)},
        {"2024-01-02 10:20 PM", at(2024, 1, 2, 22, 20)},
        {"2024-01-02 1:00pm", at(2024, 1, 2, 13)},
        {"2024-01-02 12:00:00 am", at(2024, 1, 2, 0)},
        {"2024-01-02 12:30 Pm", at(2024, 1, 2, 12, 30)},
        {"2024-01-02 11:59:59 AM", at(2024, 1, 2, 11, 59, 59)},
        {"", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-32", std::nullopt},
        {"2024-01-02 24:00", std::nullopt},
        {"2024-01-02 10:60", std::nullopt},
        {"2024-01-02 10:00:60", std::nullopt},
        {"2024-01-02 0:30 AM", std::nullopt},
        {"2024-01-02 13:00 PM", std::nullopt},
        {"2024/01/02", std::nullopt},
        {"2024-01-02 10.20", std::nullopt},
        {"2024-01-02x", std::nullopt},
        {"2024-01-02 10:20 x", std::nullopt},
        {"2024-01-02 10:20 AM PM", std::nullopt},
        {"2024-01-0210:20", std::nullopt},
        {"2024-01-02T10:20", std::nullopt},
        {"2024-01-02 10", std::nullopt},
        {"2024-01-02 10:", std::nullopt},
        {"2024-01-02 10:20:", std::nullopt},
        {"2024-01-02 10:20:30.", std::nullopt},
        {"2024-01-02 10:20:30.1234", std::nullopt},
        {"2024-01-02 PM", std::nullopt},
        {"2024--01-02", std::nullopt},
        {"-2024-01-02", std::nullopt},
        {"12024-01-02", std::nullopt},
        {"2024-01", std::nullopt},
        {"10:20", std::nullopt},
    };
    for (const auto& c : cases) {
        expectParses(c, RegionalSettings{});
    }
}

TEST(DateTimeParse, OtherRegionalSettings) {
    RegionalSettings dayFirst;
    dayFirst.shortDateFormat = "dd/MM/yyyy";
    dayFirst.dateSeparator = '/';
    dayFirst.timeSeparator = '.';
    RegionalSettings monthFirst;
    monthFirst.shortDateFormat = "M/d/yy";
    monthFirst.dateSeparator = '/';
    monthFirst.amMarker = "vorm.";
    monthFirst.pmMarker = "nachm.";
    const struct {
        const RegionalSettings& rs;
        ParseCase c;
    } cases[] = {
        {dayFirst, {"02/01/2024 10.20.30", at(2024, 1, 2, 10, 20, 30)}},
        {dayFirst, {"31/12/99", at(1999, 12, 31)}},
        {dayFirst, {"2024-01-02", std::nullopt}},
        {dayFirst, {"02/01/2024 10:20", std::nullopt}},
        {dayFirst, {"01/31/2024", std::nullopt}},
        {monthFirst, {"1/31/25 3:04 NACHM.", at(2025, 1, 31, 15, 4)}},
        {monthFirst, {"1/31/25 3:04 PM", std::nullopt}},
    };
    for (const auto& c : cases) {
        expectParses(c.c, c.rs);
    }
}

TEST(DateTimeParse, TwoDigitYearsAroundTheCurrentYear) {
    const int year = plat::decodeDateTime(plat::now()).year;
    for (const char* text : {"00-06-15", "49-06-15", "50-06-15", "99-06-15"}) {
        const std::optional<DateTime> t = plat::parseDateTime(text);
        ASSERT_TRUE(t.has_value()) << text;
        const int parsed = plat::decodeDateTime(*t).year;
        EXPECT_GE(parsed, year - 50) << text;
        EXPECT_LT(parsed, year + 50) << text;
    }
}

TEST(DosWords, RoundTrip) {
    const struct {
        DateTimeParts parts;
        std::uint16_t date, time;
    } cases[] = {
        {at(1980, 1, 1), 1 << 5 | 1, 0},
        {at(2024, 2, 29, 10, 20, 30), 44 << 9 | 2 << 5 | 29, 10 << 11 | 20 << 5 | 15},
        {at(2107, 12, 31, 23, 59, 58), 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.parts));
        const std::optional<DosDateTime> w = plat::toDosDateTime(value(c.parts));
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->date, c.date);
        EXPECT_EQ(w->time, c.time);
        const std::optional<DateTime> back = plat::fromDosDateTime(*w);
        ASSERT_TRUE(back.has_value());
        EXPECT_DOUBLE_EQ(*back, value(c.parts));
    }
}

TEST(DosWords, KeepsTwoSecondResolution) {
    for (const DateTimeParts& p : {at(2024, 5, 6, 10, 0, 1), at(2024, 5, 6, 10, 0, 1, 999)}) {
        const std::optional<DosDateTime> w = plat::toDosDateTime(value(p));
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(plat::fromDosDateTime(*w), value(at(2024, 5, 6, 10)));
    }
}

TEST(DosWords, OutsideTheWordsRange) {
    EXPECT_FALSE(plat::toDosDateTime(value(at(1979, 12, 31, 23, 59, 59))).has_value());
    EXPECT_FALSE(plat::toDosDateTime(value(at(2108, 1, 1))).has_value());
    EXPECT_FALSE(plat::toDosDateTime(-1.25).has_value());
}

TEST(DosWords, InvalidWords) {
    constexpr std::uint16_t kDate = 44 << 9 | 1 << 5 | 1;  // 2024-01-01
    const DosDateTime cases[] = {
        {44 << 9 | 0 << 5 | 1, 0},   // month 0
        {44 << 9 | 13 << 5 | 1, 0},  // month 13
        {44 << 9 | 1 << 5 | 0, 0},   // day 0
        {43 << 9 | 2 << 5 | 29, 0},  // 2023-02-29
        {44 << 9 | 4 << 5 | 31, 0},  // 2024-04-31
        {kDate, 24 << 11},           // hour 24
        {kDate, 60 << 5},            // minute 60
        {kDate, 30},                 // second 60
    };
    for (const auto& w : cases) {
        EXPECT_FALSE(plat::fromDosDateTime(w).has_value()) << w.date << " " << w.time;
    }
    EXPECT_TRUE(plat::fromDosDateTime({44 << 9 | 2 << 5 | 29, 23 << 11 | 59 << 5 | 29}));
}

}  // namespace
