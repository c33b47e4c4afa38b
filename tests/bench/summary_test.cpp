/*
 * Pins down how benchmark runs are reduced to figures, judged against targets and printed. Runs
 * become a median with its minimum and maximum, that spread is compared with a bound, and a ratio
 * is formed run by run from two series. Input that cannot be evaluated yields an empty result or
 * NotMet, so a missing measurement does not count as a success.
 */
#include "summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using bench::Bound;
using bench::Spread;
using bench::Verdict;

TEST(BenchSummary, MedianOfOddAndEvenRunsAndNothingForNone) {
    const std::optional<Spread> odd = bench::SpreadOf({5, 1, 3});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->median, 3);
    EXPECT_EQ(odd->min, 1);
    EXPECT_EQ(odd->max, 5);
    const std::optional<Spread> even = bench::SpreadOf({4, 1, 2, 3});
    ASSERT_TRUE(even);
    // With an even number of runs the median is the mean of the middle two: 1, 2, 3, 4 gives (2 +
    // 3) / 2 = 2.5.
    EXPECT_EQ(even->median, 2.5);
    EXPECT_FALSE(bench::SpreadOf({}));
}

// Met only when the whole spread is on the target's side, not met only when all of it is on the
// other side; a spread touching the target counts as being on its side.
TEST(BenchSummary, VerdictJudgesTheWholeSpread) {
    struct Case {
        Spread spread;
        Bound bound;
        double target;
        Verdict verdict;
    };
    // Each spread reads median, min, max. Against AtMost 12, a maximum of 12 is still Met, while
    // 12 to 15 is Undecided because its minimum touches the target.
    const Case cases[] = {
        {{10, 9, 11}, Bound::AtMost, 12, Verdict::Met},
        {{10, 9, 12}, Bound::AtMost, 12, Verdict::Met},
        {{10, 9, 13}, Bound::AtMost, 12, Verdict::Undecided},
        {{14, 13, 15}, Bound::AtMost, 12, Verdict::NotMet},
        {{14, 12, 15}, Bound::AtMost, 12, Verdict::Undecided},
        {{0.6, 0.55, 0.7}, Bound::AtLeast, 0.5, Verdict::Met},
        {{0.6, 0.5, 0.7}, Bound::AtLeast, 0.5, Verdict::Met},
        {{0.5, 0.45, 0.6}, Bound::AtLeast, 0.5, Verdict::Undecided},
        {{0.3, 0.2, 0.4}, Bound::AtLeast, 0.5, Verdict::NotMet},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench::Decide(c.spread, c.bound, c.target), c.verdict)
            << c.spread.min << " - " << c.spread.max << " against " << c.target;
    }
    // No spread at all counts as NotMet rather than Undecided.
    EXPECT_EQ(bench::Decide(std::nullopt, Bound::AtMost, 12), Verdict::NotMet);
}

TEST(BenchSummary, RatiosPairRunsAndRefuseWhatCannotBePaired) {
    // Runs are divided by position: 2 / 1 and 9 / 3.
    EXPECT_EQ(bench::Ratios({2, 9}, {1, 3}), (std::vector<double>{2, 3}));
    EXPECT_TRUE(bench::Ratios({2, 9}, {1}).empty());
    // One zero divisor discards the whole result, including the valid 2 / 1.
    EXPECT_TRUE(bench::Ratios({2, 9}, {1, 0}).empty());
}

TEST(BenchSummary, ValuesInTheUnitThatSuitsThem) {
    EXPECT_EQ(bench::Duration(850e-9), "850 ns");
    EXPECT_EQ(bench::Duration(12.34e-6), "12.3 us");
    EXPECT_EQ(bench::Duration(4.561e-3), "4.56 ms");
    // Seconds are the largest unit, so long times are not turned into minutes.
    EXPECT_EQ(bench::Duration(1234.0), "1234.00 s");
    EXPECT_EQ(bench::Count(999), "999");
    EXPECT_EQ(bench::Count(1000), "1.0 k");
    EXPECT_EQ(bench::Count(4.56e6), "4.56 M");
}

TEST(BenchSummary, AbsoluteTargetInTheFiguresUnitRatioTargetPlain) {
    // No bound is given, so the "<=" comes from the default; the target of 0.1 s is printed in
    // milliseconds.
    EXPECT_EQ(bench::TargetText({.ours = {0.05}, .absolute = true, .target = 0.1}), "<= 100.00 ms");
    EXPECT_EQ(bench::TargetText({.ours = {2}, .peer = {1}, .bound = Bound::AtLeast, .target = 0.5}),
              ">= 0.50");
}

// A ratio whose peer did not run (a filter left it out, it failed) is no absolute figure.
TEST(BenchSummary, RatioWithoutItsPeerIsNotMet) {
    EXPECT_EQ(bench::Judge({.name = "ratio", .ours = {1, 1, 1}, .target = 12}), Verdict::NotMet);
    EXPECT_EQ(bench::Judge({.name = "absolute", .ours = {1, 1, 1}, .absolute = true, .target = 12}),
              Verdict::Met);
    // A figure marked as reported gets no verdict against a target.
    EXPECT_EQ(bench::Judge({.name = "reference", .ours = {9}, .peer = {1}, .reported = true}),
              Verdict::Reported);
}

}  // namespace
