// How a benchmark reads its rounds: the median's interval and when a verdict counts as settled,
// and what a figure whose round throws leaves in the table.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/PairedRounds.hpp"
#include "support/Rules.hpp"

namespace {

using benchsupport::medianCoverage;
using benchsupport::straddles;
using benchsupport::summarize;

std::vector<double> oneTo(int n) {
    std::vector<double> values;
    for (int i = n; i >= 1; --i) values.push_back(i);  // unsorted on purpose
    return values;
}

TEST(MedianInterval, HoldsTheMedianWithTheChanceOfFairCoinTosses) {
    // n rounds' [x(k), x(n+1-k)] misses the median when fewer than k rounds fall on one side.
    struct Case {
        std::size_t n, k;
        double coverage;
    };
    for (const Case c : {Case{3, 1, 0.75}, Case{5, 1, 0.9375}, Case{6, 1, 0.96875}, Case{6, 2, 0.78125},
                         Case{20, 6, 1 - 2 * 21700.0 / 1048576}, Case{20, 7, 1 - 2 * 60460.0 / 1048576}})
        EXPECT_NEAR(medianCoverage(c.n, c.k), c.coverage, 1e-12) << c.n << " rounds, rank " << c.k;
}

TEST(MedianInterval, IsTheInnermostPairOfRanksThatStillHolds95Percent) {
    const auto twenty = summarize(oneTo(20));
    EXPECT_DOUBLE_EQ(twenty.median, 10.5);
    EXPECT_DOUBLE_EQ(twenty.low, 6);  // ranks 6 and 15 hold 95.9%; ranks 7 and 14 only 88.5%
    EXPECT_DOUBLE_EQ(twenty.high, 15);
    EXPECT_GE(twenty.coverage, 0.95);

    // Thousands of rounds (per-call samples) still give an interval about the median, not the
    // median alone: ranks 956 and 1045 of 2000.
    const auto many = summarize(oneTo(2000));
    EXPECT_DOUBLE_EQ(many.low, 956);
    EXPECT_DOUBLE_EQ(many.high, 1045);
    EXPECT_GE(many.coverage, 0.95);

    const auto six = summarize(oneTo(6));
    EXPECT_DOUBLE_EQ(six.low, 1);
    EXPECT_DOUBLE_EQ(six.high, 6);
    EXPECT_GE(six.coverage, 0.95);
}

TEST(MedianInterval, FewerThanSixRoundsSettleOnlyFarFromTheGoal) {
    // Three close rounds whose range sits just below the goal (a run of the stereo outputs figure:
    // the next run read 0.98): no interval holds their median with 95%, and the range widened by
    // its width each way still reaches the goal.
    const auto three = summarize({0.80, 0.83, 0.82});
    EXPECT_DOUBLE_EQ(three.coverage, 0.75);
    EXPECT_TRUE(straddles(three, 0.85));
    EXPECT_FALSE(straddles(three, 0.90));
    // Far from the goal, a few rounds settle it: a decode at 0.45x against a goal of at most 2x.
    EXPECT_FALSE(straddles(summarize({0.44, 0.45, 0.49}), 2.0));
    const auto five = summarize({0.81, 0.82, 0.83, 0.82, 0.81});
    EXPECT_LT(five.coverage, 0.95);
    EXPECT_TRUE(straddles(five, 0.845));
    // From six rounds on the 95% interval alone decides.
    const auto six = summarize({0.81, 0.82, 0.83, 0.82, 0.81, 0.83});
    EXPECT_FALSE(straddles(six, 0.845));
    EXPECT_TRUE(straddles(six, 0.82));
}

TEST(BenchFigure, ARoundThatThrowsLeavesARowSayingWhyAndTheNextFigureStillRuns) {
    std::vector<std::string> args{"bench", "--budget", "0.2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    int status = 0;
    {
        benchsupport::Bench bench(static_cast<int>(argv.size()), argv.data(), "rounds_test", 2);
        int calls = 0;
        bench.cost(
            "failing figure", "its baseline",
            [&]() -> double {
                if (++calls == 3) throw std::runtime_error("the link went away");
                return 0.001;
            },
            [] { return 0.001; }, benchsupport::atMost(1.2));
        bench.cost("next figure", "its baseline", [] { return 0.001; }, [] { return 0.001; },
                   benchsupport::atMost(1.2));
        status = bench.finish();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("result|rounds_test|failing figure|its baseline|-|-|-|<= 1.20x|not measured: a round failed: "
                       "the link went away|"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("result|rounds_test|next figure|its baseline|1|1|1|<= 1.20x|met|"), std::string::npos) << out;
    EXPECT_EQ(status, 1);
}

}  // namespace
