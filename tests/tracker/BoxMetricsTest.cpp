/*
 * Checks two overlap metrics and the direction between box centres on boxes small enough to work
 * out by hand. Boxes are rows of corners x1, y1, x2, y2, and each result holds one entry per pair.
 * The cases go from single pairs to shapes and empty inputs, then to boxes of zero or negative
 * extent.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tracker/BoxMetrics.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::impl::giou_batch;
using tavk::impl::iou_batch;
using tavk::impl::speed_direction_batch;
using tavk::test::rowsOf;

struct PairCase {
    const char* name;
    // The lists do not own their numbers: the arrays behind them live as long as `cases` below, so
    // a PairCase must not be copied out of that scope.
    std::initializer_list<float> a;
    std::initializer_list<float> b;
    float iou;
    float giou;
};

TEST(BoxMetrics, PairsOfBoxes) {
    // Half overlap: the shared area is 1 x 2 = 2 and the union 4 + 4 - 2 = 6, giving 1/3.
    const PairCase cases[] = {
        {"identical", {0, 0, 2, 2}, {0, 0, 2, 2}, 1.0f, 1.0f},
        {"disjoint", {0, 0, 1, 1}, {2, 0, 3, 1}, 0.0f, 0.0f},
        {"half overlap", {0, 0, 2, 2}, {1, 0, 3, 2}, 1.0f / 3.0f, 1.0f / 3.0f},
        {"touching edge", {0, 0, 1, 1}, {1, 0, 2, 1}, 0.0f, 0.0f},
        {"far apart still 0", {0, 0, 1, 1}, {100, 100, 101, 101}, 0.0f, 0.0f},
    };
    for (const PairCase& c : cases) {
        const Eigen::MatrixXf a = rowsOf({c.a});
        const Eigen::MatrixXf b = rowsOf({c.b});
        EXPECT_NEAR(iou_batch(a, b)(0, 0), c.iou, 1e-6f) << c.name;
        EXPECT_NEAR(giou_batch(a, b)(0, 0), c.giou, 1e-6f) << c.name;
    }
}

TEST(BoxMetrics, ShapesAndEmptyInputs) {
    // The trailing 9s must not count. Row 1 against b's row 0 shares 1 of a union of 4 + 4 - 1 =
    // 7.
    const Eigen::MatrixXf a = rowsOf({{0, 0, 2, 2, 9, 9}, {1, 1, 3, 3, 9, 9}, {5, 5, 6, 6, 9, 9}});
    const Eigen::MatrixXf b = rowsOf({{0, 0, 2, 2}, {5, 5, 6, 6}});
    const Eigen::MatrixXf iou = iou_batch(a, b);
    ASSERT_EQ(iou.rows(), 3);
    ASSERT_EQ(iou.cols(), 2);
    EXPECT_FLOAT_EQ(iou(1, 0), 1.0f / 7.0f);
    EXPECT_FLOAT_EQ(iou(2, 1), 1.0f);

    const Eigen::MatrixXf none(0, 4);
    EXPECT_EQ(iou_batch(none, b).rows(), 0);
    EXPECT_EQ(iou_batch(a, none).cols(), 0);
    EXPECT_EQ(giou_batch(none, b).size(), 0);
    EXPECT_EQ(giou_batch(a, none).rows(), 3);
}

TEST(BoxMetrics, ZeroAreaPairsAreNotANumberAndOneDegeneratePairMakesGiouPlainIou) {
    const Eigen::MatrixXf point1 = rowsOf({{1, 1, 1, 1}});
    const Eigen::MatrixXf point2 = rowsOf({{5, 5, 5, 5}});
    // Both areas are 0, so the ratio is 0 / 0.
    EXPECT_TRUE(std::isnan(iou_batch(point1, point2)(0, 0)));

    // The same inverted box in both sets: that pair's enclosing box has negative width.
    const Eigen::MatrixXf a = rowsOf({{0, 0, 2, 2}, {3, 0, 2, 1}});
    const Eigen::MatrixXf b = rowsOf({{1, 0, 3, 2}, {3, 0, 2, 1}});
    const Eigen::MatrixXf giou = giou_batch(a, b);
    const Eigen::MatrixXf iou = iou_batch(a, b);
    for (Eigen::Index i = 0; i < 2; ++i) {
        for (Eigen::Index j = 0; j < 2; ++j) {
            // NaN never equals itself, so EXPECT_EQ cannot compare such pairs.
            if (std::isnan(iou(i, j))) {
                EXPECT_TRUE(std::isnan(giou(i, j)));
            } else {
                EXPECT_EQ(giou(i, j), iou(i, j)) << i << "," << j;
            }
        }
    }
}

TEST(BoxMetrics, SpeedDirectionBatchPointsFromTracksToDetections) {
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 2, 2}, {10, 0, 12, 2}, {3, 4, 5, 6}});
    const Eigen::MatrixXf tracks = rowsOf({{0, 0, 2, 2}});
    // One row per track, one column per detection. The third centre (4, 5) is (3, 4) away from (1,
    // 1), at distance 5: dx 0.6, dy 0.8.
    const auto [dy, dx] = speed_direction_batch(dets, tracks);
    ASSERT_EQ(dy.rows(), 1);
    ASSERT_EQ(dy.cols(), 3);
    EXPECT_EQ(dy(0, 0), 0.0f);
    EXPECT_EQ(dx(0, 0), 0.0f);
    EXPECT_EQ(dy(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(dx(0, 1), 0.9999999f);
    EXPECT_LT(dx(0, 1), 1.0f);
    EXPECT_NEAR(dy(0, 2), 0.8f, 1e-6f);
    EXPECT_NEAR(dx(0, 2), 0.6f, 1e-6f);
}

}  // namespace
