// Keypoint and lane decoding: flat keypoint regressions, HRNet and SuperAnimal heat maps, the
// Keypoints message builder with its edge renumbering, and UFLD row-anchor lanes, over synthetic
// network outputs written through the shared tensor builder in FP32, FP16 and quantised U8.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/NNDataBuilder.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/KeypointsUtils.hpp"
#include "tavk/beta/utilities/LaneDetectionUtils.hpp"

using namespace tavk;
using namespace tavk::beta::utilities;
using test::NNDataBuilder;
using test::TensorLayout;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;

namespace tavk {
// The element types of these cases as test names and parameters (found by argument-dependent
// lookup; local to this file).
static std::string typeName(TensorInfo::DataType type) {
    return type == DT::FP32 ? "FP32" : type == DT::FP16 ? "FP16" : "U8";
}
[[maybe_unused]] static void PrintTo(TensorInfo::DataType type, std::ostream* os) {
    *os << typeName(type);
}
}  // namespace tavk

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

TensorLayout layoutFor(DT type, SO order, float low, float high) {
    return type == DT::U8F ? test::quantizedLayout(order, type, low, high) : TensorLayout{order, type};
}

// ---- flat keypoints ----

TEST(ComputeKeypoints, ReshapeScaleAndClamp) {
    EXPECT_EQ(errorOf([] { KeypointsUtils::computeKeypoints(std::vector<float>(10, 1.0f), 4, 1.0f); }),
              "Cannot reshape 10 keypoint values into shape (4, 2).");
    EXPECT_EQ(errorOf([] { KeypointsUtils::computeKeypoints(std::vector<float>(10, 1.0f), 0, 1.0f); }),
              "Number of keypoints must be greater than 0.");
    EXPECT_EQ(errorOf([] { KeypointsUtils::computeKeypoints(std::vector<float>(4, 1.0f), 1, 1.0f); }),
              "Expected 2 or 3 coordinates per keypoint, got 4.");
    EXPECT_EQ(errorOf([] { KeypointsUtils::computeKeypoints(std::vector<float>(68, 1.0f), 17, 1.0f); }),
              "Expected 2 or 3 coordinates per keypoint, got 4.");

    const auto k = KeypointsUtils::computeKeypoints({128, 300, -4, 0, 256, 512, NaN, 64, 1, 2}, 5, 256.0f);
    EXPECT_EQ(k.dimension, 2);
    ASSERT_EQ(k.coordinates.size(), 10u);
    const std::vector<float> expected{0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, NaN, 0.25f, 1.0f / 256, 2.0f / 256};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(k.coordinates[i]));
        } else {
            EXPECT_FLOAT_EQ(k.coordinates[i], expected[i]) << i;
        }
    }
    EXPECT_EQ(KeypointsUtils::computeKeypoints(std::vector<float>(51, 0.5f), 17, 1.0f).dimension, 3);
    EXPECT_EQ(KeypointsUtils::computeKeypoints(std::vector<float>(34, 0.5f), 17, 1.0f).dimension, 2);
}

// ---- heat maps ----

// A Gaussian peak of height `peak` at (row, column).
float gaussian(int r, int c, int row, int column, float peak) {
    const float d2 = static_cast<float>((r - row) * (r - row) + (c - column) * (c - column));
    return peak * std::exp(-d2 / 8.0f);
}

struct Peak {
    int row, column;
};

class HeatMaps : public testing::TestWithParam<DT> {};

// HRNet (1, K, H, W) channel-first and SuperAnimal (1, H, W, K) channel-last, decoded from the
// same peaks after a trip through the tensor reader in each element type.
TEST_P(HeatMaps, PeaksLandOnTheirCells) {
    const DT type = GetParam();
    const std::vector<Peak> peaks{{0, 0}, {10, 20}, {63, 47}, {31, 5}};
    const int K = static_cast<int>(peaks.size()), H = 64, W = 48;
    auto value = [&](int c, int h, int w) { return gaussian(h, w, peaks[c].row, peaks[c].column, 0.9f); };

    NNDataBuilder hrnet;
    hrnet.addPlanes("heat", K, H, W, layoutFor(type, SO::NCHW, 0.0f, 1.0f), value);
    const auto chw = ClassificationUtils::getShapedTensorData(*hrnet.build(), "heat");
    ASSERT_EQ(chw.shape, (std::vector<std::uint64_t>{1, 4, 64, 48}));
    const auto h = KeypointsUtils::computeHrnetKeypoints(chw.values, chw.shape);

    NNDataBuilder animal;
    animal.addPlanes("heat", K, H, W, layoutFor(type, SO::NHWC, 0.0f, 1.0f), value);
    const auto hwc = ClassificationUtils::getShapedTensorData(*animal.build(), "heat");
    ASSERT_EQ(hwc.shape, (std::vector<std::uint64_t>{1, 64, 48, 4}));
    const auto s = KeypointsUtils::computeSuperAnimalKeypoints(hwc.values, hwc.shape, 256.0f);

    for (int k = 0; k < K; ++k) {
        // HRNet: the cell's top-left corner; SuperAnimal: its centre.
        EXPECT_FLOAT_EQ(h.coordinates[2 * k], static_cast<float>(peaks[k].column) / W) << k;
        EXPECT_FLOAT_EQ(h.coordinates[2 * k + 1], static_cast<float>(peaks[k].row) / H) << k;
        EXPECT_NEAR(s.coordinates[2 * k], (peaks[k].column + 0.5) / W, 1e-6) << k;
        EXPECT_NEAR(s.coordinates[2 * k + 1], (peaks[k].row + 0.5) / H, 1e-6) << k;
        EXPECT_NEAR(h.scores[k], 0.9f, 0.01f);
        EXPECT_NEAR(s.scores[k], 0.9f, 0.01f);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, HeatMaps, testing::Values(DT::FP32, DT::FP16, DT::U8F),
                         [](const auto& info) { return typeName(info.param); });

TEST(HeatMapShapes, BatchDropAndErrors) {
    const std::vector<float> maps(17 * 64 * 48, 0.1f);
    EXPECT_EQ(KeypointsUtils::computeHrnetKeypoints(maps, {1, 17, 64, 48}).scores.size(), 17u);
    EXPECT_EQ(KeypointsUtils::computeHrnetKeypoints(maps, {17, 64, 48}).scores.size(), 17u);
    // A batch of one is dropped first, so (1, H, W) is read as a 2D map.
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeHrnetKeypoints(std::vector<float>(64 * 48), {1, 64, 48}); }),
              "Expected 3D output tensor, got 2D.");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeHrnetKeypoints({}, {1, 0, 64, 48}); }),
              "Expected non-empty heatmaps, got shape (0, 64, 48).");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeHrnetKeypoints(std::vector<float>(10), {17, 64, 48}); }),
              "Cannot interpret 10 heatmap values as shape (17, 64, 48).");

    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeSuperAnimalKeypoints(maps, {17, 64, 48}, 256); }),
              "Expected a 4D heatmaps tensor of shape (batch, height, width, numKeypoints), got 3D.");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeSuperAnimalKeypoints(maps, {2, 64, 48, 17}, 256); }),
              "Expected a heatmaps tensor with batch size 1, got batch size 2.");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeSuperAnimalKeypoints({}, {1, 0, 48, 17}, 256); }),
              "Expected non-empty heatmaps, got shape (1, 0, 48, 17).");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::computeSuperAnimalKeypoints(maps, {1, 64, 48, 16}, 256); }),
              "Cannot interpret 52224 heatmap values as shape (1, 64, 48, 16).");
}

TEST(HeatMapPeaks, TiesNaNAndOutOfRangeScores) {
    // One channel of 2 × 3: equal maxima at indices 1 and 4 — the lower index wins.
    auto h = KeypointsUtils::computeHrnetKeypoints({0.1f, 0.7f, 0.2f, 0.3f, 0.7f, 0.0f}, {1, 1, 2, 3});
    EXPECT_FLOAT_EQ(h.coordinates[0], 1.0f / 3);
    EXPECT_FLOAT_EQ(h.coordinates[1], 0.0f);
    // The first NaN wins outright, even after a larger value, and its score stays NaN.
    h = KeypointsUtils::computeHrnetKeypoints({0.1f, 0.9f, NaN, 0.3f, NaN, 0.0f}, {1, 1, 2, 3});
    EXPECT_FLOAT_EQ(h.coordinates[0], 2.0f / 3);
    EXPECT_TRUE(std::isnan(h.scores[0]));
    // Scores clamp to [0, 1] in both layouts: a quantised or FP16 peak just above 1 is a full
    // score, and a negative peak is 0.
    h = KeypointsUtils::computeHrnetKeypoints({1.5f, -3.0f}, {2, 1, 1});
    EXPECT_EQ(h.scores, (std::vector<float>{1.0f, 0.0f}));
    const auto s = KeypointsUtils::computeSuperAnimalKeypoints({1.0001f, -0.5f, NaN}, {1, 1, 1, 3}, 100.0f);
    EXPECT_EQ(s.scores[0], 1.0f);
    EXPECT_EQ(s.scores[1], 0.0f);
    EXPECT_TRUE(std::isnan(s.scores[2]));
    EXPECT_FLOAT_EQ(s.coordinates[0], 0.5f);
}

// ---- the message builder ----

KeypointsUtils::KeypointCoordinates coords(std::vector<float> values, std::int64_t d) {
    return {std::move(values), d};
}

TEST(KeypointsMessage, ThresholdNamesAndEdgeRenumbering) {
    const auto four = coords({0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.4f, 0.4f}, 2);
    // Keypoint 1 (score below) is dropped: edges touching it vanish and 2, 3 become 1, 2.
    const auto m = KeypointsUtils::createKeypointsMessage(four, std::vector<float>{0.9f, 0.3f, 0.5f, 0.6f}, 0.5f,
                                                          {"nose", "eye", "ear", "neck", "spare"},
                                                          {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
    const auto kps = m->getKeypoints();
    ASSERT_EQ(kps.size(), 3u);
    EXPECT_EQ(kps[1].labelName, "ear");
    EXPECT_EQ(kps[1].confidence, 0.5f);  // equal to the threshold: kept
    EXPECT_EQ(kps[2].imageCoordinates.x, 0.4f);
    EXPECT_EQ(m->getEdges(), (std::vector<KeypointEdge>{{1, 2}, {0, 2}}));

    // Without scores every keypoint stays with confidence -1, but the threshold is still checked.
    const auto all = KeypointsUtils::createKeypointsMessage(four, std::nullopt, 0.99f, {}, {});
    ASSERT_EQ(all->getKeypoints().size(), 4u);
    for (const auto& k : all->getKeypoints()) EXPECT_EQ(k.confidence, -1.0f);
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(four, std::nullopt, 1.5f, {}, {}); }),
              "The confidence_threshold should be between 0 and 1, got confidence_threshold 1.5.");

    // Dimension 3 with a single value holds no keypoint and builds an empty message.
    EXPECT_TRUE(KeypointsUtils::createKeypointsMessage(coords({0.5f}, 3), std::nullopt, std::nullopt, {}, {})->getKeypoints().empty());
    const auto xyz = KeypointsUtils::createKeypointsMessage(coords({0.1f, 0.2f, 0.3f}, 3), std::nullopt, std::nullopt, {}, {});
    EXPECT_EQ(xyz->getKeypoints()[0].imageCoordinates.z, 0.3f);

    // A dropped keypoint needs no name; a kept one does.
    EXPECT_NO_THROW(KeypointsUtils::createKeypointsMessage(coords({0, 0, 1, 1}, 2), std::vector<float>{0.9f, 0.1f}, 0.5f, {"a"}, {}));
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(coords({0, 0, 1, 1}, 2), std::nullopt, std::nullopt, {"a"}, {}); }),
              "Label names should cover all keypoints. Got 1 label names and 2 keypoints.");
}

TEST(KeypointsMessage, InputChecks) {
    const auto two = coords({0, 0, 1, 1}, 2);
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(coords({0, 0, 0, 0}, 4), std::nullopt, std::nullopt, {}, {}); }),
              "All keypoints should be of dimension 2 or 3, got dimension 4.");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(coords({0, 0, 1, 1, 2}, 2), std::nullopt, std::nullopt, {}, {}); }),
              "Keypoints should be of shape (N,2 or 3) got (5 values, 2 coordinates per keypoint).");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(two, std::vector<float>{0.5f}, std::nullopt, {}, {}); }),
              "Keypoints and scores should have the same length. Got 2 keypoints and 1 scores.");
    for (const float bad : {1.01f, -0.1f, NaN}) {
        EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(two, std::vector<float>{0.5f, bad}, std::nullopt, {}, {}); }),
                  "Scores should only contain values between 0 and 1.");
    }
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(two, std::nullopt, std::nullopt, {}, {{0, 0}}); }),
              "Self-loop edges are not allowed.");
    EXPECT_EQ(errorOf([&] { KeypointsUtils::createKeypointsMessage(two, std::nullopt, std::nullopt, {}, {{0, 2}}); }),
              "Edge index out of range.");
}

TEST(KeypointEdges, RangeBeforeSelfLoop) {
    KeypointsList list;
    list.setKeypoints(std::vector<Point2f>{{0, 0}, {1, 1}, {2, 2}});
    auto invalidArgument = [&](std::vector<KeypointEdge> edges) {
        try {
            list.setEdges(std::move(edges));
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("<no invalid_argument>");
    };
    EXPECT_EQ(invalidArgument({{0, 1}, {1, 1}}), "Self-loop edges are not allowed.");
    EXPECT_EQ(invalidArgument({{0, 3}}), "Edge index out of range.");
    EXPECT_EQ(invalidArgument({{5, 5}}), "Edge index out of range.");
    list.setEdges({{0, 1}, {0, 1}, {1, 0}});  // duplicates and both directions are accepted
    EXPECT_EQ(list.edges.size(), 3u);
}

namespace {

// Opens the lists' protected edge check, to run it on edges assigned whole (never validated).
template <class List>
struct KeypointListEdgeProbe : List {
    using List::validateEdges;
};

}  // namespace

TEST(KeypointEdges, ValidateEdgesChecksTheStoredEdgesOfBothListTypes) {
    const auto check = [](auto probe, const char* type) {
        SCOPED_TRACE(type);
        probe.keypoints.resize(3);
        const std::vector<std::pair<std::vector<KeypointEdge>, std::string>> cases{
            {{}, "<valid>"},
            {{{0, 1}, {1, 0}, {0, 1}}, "<valid>"},
            {{{0, 1}, {1, 1}}, "Self-loop edges are not allowed."},
            {{{0, 3}}, "Edge index out of range."},
            {{{5, 5}}, "Edge index out of range."},
            {{{2, 2}, {0, 7}}, "Self-loop edges are not allowed."},  // edges in order
        };
        for (const auto& [edges, expected] : cases) {
            probe.edges = edges;
            std::string outcome = "<valid>";
            try {
                probe.validateEdges();
            } catch (const std::invalid_argument& e) {
                outcome = e.what();
            }
            EXPECT_EQ(outcome, expected) << edges.size() << " edges";
            EXPECT_EQ(probe.edges, edges);  // a check, not a repair
        }
    };
    check(KeypointListEdgeProbe<KeypointsList>(), "KeypointsList");
    check(KeypointListEdgeProbe<SpatialKeypointsList>(), "SpatialKeypointsList");
}

// ---- lanes ----

// Writes a UFLD output (1, G + 1, C, L): each lane row either on grid cell `cells[l][r]` (a
// logit of `peak` there, 0 elsewhere) or absent (-1: the no-lane cell holds the peak).
struct UfldOutput {
    std::int64_t G, C, L;
    std::vector<std::vector<int>> cells;  ///< per lane, per tensor row
    float peak = 100.0f;
    std::vector<double> values() const {
        std::vector<double> v(static_cast<std::size_t>((G + 1) * C * L), 0.0);
        for (std::int64_t l = 0; l < L; ++l)
            for (std::int64_t r = 0; r < C; ++r) {
                const int cell = cells[l][r] < 0 ? static_cast<int>(G) : cells[l][r];
                v[static_cast<std::size_t>((cell * C + r) * L + l)] = peak;
            }
        return v;
    }
};

std::vector<std::int64_t> anchors18() {
    return {121, 131, 141, 150, 160, 170, 180, 189, 199, 209, 219, 228, 238, 248, 258, 267, 277, 287};
}

class Lanes : public testing::TestWithParam<DT> {};

TEST_P(Lanes, PointsLandOnTheColumnsTheyWereWrittenFrom) {
    const DT type = GetParam();
    UfldOutput out{100, 18, 4, {}};
    out.peak = type == DT::U8F ? 20.0f : 100.0f;  // quantised over [0, 20]
    out.cells.assign(4, std::vector<int>(18, -1));
    for (int r = 0; r < 18; ++r) {
        out.cells[0][r] = 10 + r;      // a slanted lane on every row
        out.cells[2][r] = 70;          // a straight one
    }
    out.cells[1][3] = 40;  // seen on two rows only: stays empty
    out.cells[1][4] = 41;
    out.cells[3][0] = 5;   // three rows: kept
    out.cells[3][8] = 5;
    out.cells[3][17] = 5;

    NNDataBuilder builder;
    const auto layout = type == DT::U8F ? test::quantizedLayout(SO::NCHW, type, 0.0f, 20.0f) : TensorLayout{SO::NCHW, type};
    builder.addRaw("lanes", {1, 101, 18, 4}, TensorLayout{SO::NCHW, type, layout.quantized, layout.scale, layout.zeroPoint},
                   [&] {
                       auto v = out.values();
                       if (layout.quantized)
                           for (auto& x : v) x = std::nearbyint(x / layout.scale + layout.zeroPoint);
                       return v;
                   }());
    const auto tensor = ClassificationUtils::getShapedTensorData(*builder.build(), "lanes");
    const std::uint32_t W = 800, H = 288;
    const auto lanes = LaneDetectionUtils::decodeUfld(tensor.values, tensor.shape, anchors18(), 100, 18, W, H);
    ASSERT_EQ(lanes.size(), 4u);
    EXPECT_TRUE(lanes[1].empty());
    ASSERT_EQ(lanes[0].size(), 18u);
    ASSERT_EQ(lanes[2].size(), 18u);
    ASSERT_EQ(lanes[3].size(), 3u);
    // Points run bottom-up: point k comes from tensor row C - 1 - k. Cell g is column
    // (g + 1) × (W - 1) / (G - 1) of the input, less the one-pixel offset of the decoder.
    const double perCell = (W - 1.0) / 99.0;
    for (int k = 0; k < 18; ++k) {
        const int row = 17 - k;
        const auto& p = lanes[0][k];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_NEAR(p.x * W + 1.0, (10 + row + 1) * perCell, 1.0) << k;
        EXPECT_NEAR(p.y * H + 1.0, static_cast<double>(anchors18()[row]), 1.0) << k;
        EXPECT_FALSE(p.hasNormalized);
    }
    EXPECT_NEAR(lanes[2][5].x * W + 1.0, 71 * perCell, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Types, Lanes, testing::Values(DT::FP32, DT::FP16, DT::U8F),
                         [](const auto& info) { return typeName(info.param); });

TEST(LaneDecoding, ExpectationBetweenCellsAndNoLaneCell) {
    // Equal logits on cells 20 and 21 put the expectation half-way: (20 + 1 + 21 + 1) / 2.
    const std::int64_t G = 50, C = 3, L = 1;
    std::vector<float> v(static_cast<std::size_t>((G + 1) * C * L), 0.0f);
    auto set = [&](std::int64_t cell, std::int64_t row, float value) { v[static_cast<std::size_t>(cell * C + row)] = value; };
    for (std::int64_t r = 0; r < C; ++r) {
        set(20, r, 300.0f);  // far above 88: exp would overflow without the maximum subtracted
        set(21, r, 300.0f);
    }
    const std::vector<std::int64_t> anchors{100, 200, 300};
    auto lanes = LaneDetectionUtils::decodeUfld(v, {1, static_cast<std::uint64_t>(G + 1), 3, 1}, anchors, G, C, 491, 400);
    ASSERT_EQ(lanes[0].size(), 3u);
    const double expected = std::trunc(21.5 * (490.0 / 49.0));
    EXPECT_FLOAT_EQ(lanes[0][0].x, static_cast<float>((expected - 1.0) / 491.0));
    // A row whose best cell is the no-lane cell gives no point, however large its expectation;
    // the lane then has two rows and stays empty.
    set(G, 1, 400.0f);
    lanes = LaneDetectionUtils::decodeUfld(v, {1, static_cast<std::uint64_t>(G + 1), 3, 1}, anchors, G, C, 491, 400);
    EXPECT_TRUE(lanes[0].empty());
}

TEST(LaneDecoding, Checks) {
    const std::vector<float> v(101 * 18 * 4, 0.0f);
    const std::vector<std::uint64_t> shape{1, 101, 18, 4};
    auto decode = [&](const std::vector<float>& values, const std::vector<std::uint64_t>& s, std::vector<std::int64_t> anchors,
                      std::int64_t G, std::int64_t C, std::uint32_t W, std::uint32_t H) {
        return errorOf([&] { LaneDetectionUtils::decodeUfld(values, s, anchors, G, C, W, H); });
    };
    EXPECT_EQ(decode(v, shape, anchors18(), 1, 18, 800, 288), "Griding number must be greater than 1.");
    EXPECT_EQ(decode(v, shape, anchors18(), 100, 0, 800, 288), "Number of points per lane must be greater than 0.");
    EXPECT_EQ(decode(v, shape, anchors18(), 100, 18, 0, 288), "Input size must be greater than 0.");
    EXPECT_EQ(decode(v, {1, 100, 18, 4}, anchors18(), 100, 18, 800, 288),
              "Expected a 4D output tensor of shape (batch, gridingNum + 1, clsNumPerLane, numLanes) = (N, 101, 18, L), got "
              "shape (1, 100, 18, 4).");
    EXPECT_EQ(decode(v, {101, 18, 4}, anchors18(), 100, 18, 800, 288),
              "Expected a 4D output tensor of shape (batch, gridingNum + 1, clsNumPerLane, numLanes) = (N, 101, 18, L), got "
              "shape (101, 18, 4).");
    auto seventeen = anchors18();
    seventeen.pop_back();
    EXPECT_EQ(decode(v, shape, seventeen, 100, 18, 800, 288), "Expected at least clsNumPerLane = 18 row anchors, got 17 row anchors.");
    // Values that do not cover the declared shape are refused rather than read past their end.
    EXPECT_EQ(decode(std::vector<float>(100), shape, anchors18(), 100, 18, 800, 288),
              "Expected at least 7272 values for an output tensor of shape (1, 101, 18, 4), got 100.");
    EXPECT_EQ(LaneDetectionUtils::decodeUfld(v, shape, anchors18(), 100, 18, 800, 288).size(), 4u);
}

TEST(LaneClusters, OneClusterPerLane) {
    EXPECT_TRUE(LaneDetectionUtils::createClustersMessage({})->clusters.empty());
    const auto m = LaneDetectionUtils::createClustersMessage({{}, {Point2f(0.1f, 0.2f)}});
    ASSERT_EQ(m->clusters.size(), 2u);
    EXPECT_EQ(m->clusters[0].label, 0);
    EXPECT_TRUE(m->clusters[0].points.empty());
    EXPECT_EQ(m->clusters[1].label, 1);
    EXPECT_EQ(m->clusters[1].points[0].y, 0.2f);
}

}  // namespace
