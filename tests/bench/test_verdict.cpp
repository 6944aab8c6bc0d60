#include <gtest/gtest.h>

#include <vector>

#include "bench/verdict.h"

namespace vandrel::bench {
namespace {

// The rank k of the interval [round k, round n+1-k] that holds the median at 90%: the largest k whose two
// binomial tails stay within 10%; none below five rounds.
TEST(Verdict, TheMedianIntervalIsTheWidestThatKeepsNinetyPercent) {
    const struct {
        size_t rounds;
        size_t rank;
    } cases[] = {
        {0, 0}, {1, 0}, {2, 0},
        {4, 0},                  // the extremes leave 2/16 = 12.5% outside
        {5, 1},                  // 2/32 = 6.3% outside
        {6, 1},                  // rank 2 would leave 2 * 7/64 = 21.9% outside
        {9, 2},                  // 2 * 10/512 = 3.9%; rank 3 would leave 18.0%
        {15, 4},                 // 2 * 1.76% = 3.5%; rank 5 would leave 11.8%
        {20, 6},                 // 2 * 2.07% = 4.1%; rank 7 would leave 11.5%
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rounds);
        EXPECT_EQ(MedianBoundRank(c.rounds), c.rank);
    }
}

// A verdict is taken from the interval, not the extremes: with fifteen rounds two disturbed ones do not make
// it ask for a quieter machine, while rounds whose middle straddles the limit do.
TEST(Verdict, DisturbedRoundsDoNotDecideButAStraddlingMiddleDoes) {
    std::vector<double> steady(13, 1.05);
    steady.push_back(1.60); // two rounds that met a neighbour's burst
    steady.push_back(0.70);
    const tSpread a = Spread(steady);
    EXPECT_DOUBLE_EQ(a.Min, 0.70);
    EXPECT_DOUBLE_EQ(a.Max, 1.60);
    EXPECT_DOUBLE_EQ(a.Low, 1.05);
    EXPECT_DOUBLE_EQ(a.High, 1.05);

    const tSpread b = Spread({0.9, 0.95, 1.0, 1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.35, 1.4, 1.45, 1.5, 1.55, 1.6});
    EXPECT_DOUBLE_EQ(b.Median, 1.25);
    EXPECT_DOUBLE_EQ(b.Low, 1.05);
    EXPECT_DOUBLE_EQ(b.High, 1.45);

    testing::internal::CaptureStdout();
    Verdict("a", "<= 1.2x", a, 1.2, true);
    Verdict("b", "<= 1.2x", b, 1.2, true);
    Verdict("c", ">= 1.0x", Spread({0.90, 0.91, 0.92, 0.93, 0.99}), 1.0, false);
    Verdict("d", "<= 1.2x", Spread({1.0, 1.0, 1.0, 1.0}), 1.2, true); // a round failed
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("verdict: a | <= 1.2x | met | 0.70 / 1.05 / 1.60 of 15 rounds, median in 1.05 .. 1.05\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("verdict: b | <= 1.2x | needs a quieter machine | "), std::string::npos) << out;
    EXPECT_NE(out.find("verdict: c | >= 1.0x | not met | "), std::string::npos) << out;
    EXPECT_NE(out.find("verdict: d | <= 1.2x | too few rounds | "), std::string::npos) << out;
}

} // namespace
} // namespace vandrel::bench
