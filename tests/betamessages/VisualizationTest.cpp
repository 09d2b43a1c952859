// The beta result messages Map2D and Clusters: building a map, its colour-mapped frame (against
// OpenCV's plasma map), the cluster annotations and their colour table, transforms, and the
// classification-sequence configuration's index list.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <limits>

#include "beta/ResultColorTables.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace {

using namespace tavk;
using beta::Clusters;
using beta::Map2D;
using test::errorOf;
constexpr const char* SIZE_ERROR = "Map2D: map size does not match width*height";

std::shared_ptr<ImgFrame> frameOf(const Map2D& map) {
    return std::get<std::shared_ptr<ImgFrame>>(map.getVisualizationMessage());
}

// The BGR bytes of pixel i of a visualization.
std::array<std::uint8_t, 3> pixel(const ImgFrame& frame, std::size_t i) {
    const auto data = frame.getData();
    return {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
}

TEST(Map2DMessage, SizeMustMatchTheValues) {
    EXPECT_EQ(errorOf([] { Map2D({1, 2, 3, 4, 5}, 3, 2); }), SIZE_ERROR);
    const Map2D map({1, 2, 3, 4, 5, 6}, 3, 2);
    EXPECT_EQ(map.getMap(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(map.getWidth(), 3u);
    EXPECT_EQ(map.getHeight(), 2u);
    Map2D edited;
    const std::vector<float> values{0.5f, 0.25f};
    edited.setMap(std::span<const float>(values), 2, 1);
    EXPECT_EQ(edited.getMap(), values);
    EXPECT_EQ(errorOf([&] { edited.setMap(values, 3, 1); }), SIZE_ERROR);
    EXPECT_EQ(edited.getWidth(), 2u) << "a refused map changes nothing";
}

TEST(Map2DMessage, OverflowingSizesAreRefused) {
    // 2^32 × 2^32 wraps to 0 in 64 bits, which must not pass for an empty list.
    const std::uint64_t big = std::uint64_t{1} << 32;
    EXPECT_EQ(errorOf([&] { Map2D({}, big, big); }), SIZE_ERROR);
    EXPECT_EQ(errorOf([&] { Map2D({1.0f}, std::numeric_limits<std::uint64_t>::max(), 0); }), SIZE_ERROR);
    // A size read from the wire that its payload does not hold cannot be visualized.
    Map2D lying({1, 2}, 2, 1);
    lying.width = big;
    lying.height = big;
    EXPECT_EQ(errorOf([&] { lying.getVisualizationMessage(); }), SIZE_ERROR);
    lying.width = 3;
    lying.height = 1;
    EXPECT_EQ(errorOf([&] { lying.getVisualizationMessage(); }), SIZE_ERROR);
}

TEST(Map2DMessage, PlasmaTableEntriesAndOpenCvAgree) {
    const auto& table = beta::plasmaTable();
    EXPECT_EQ(table[0], (std::array<std::uint8_t, 3>{135, 8, 13}));
    EXPECT_EQ(table[128], (std::array<std::uint8_t, 3>{120, 71, 204}));
    EXPECT_EQ(table[255], (std::array<std::uint8_t, 3>{33, 249, 240}));

    // A 16 x 16 map of values in [0, 1): scaled by 255, then truncated.
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 256.0f;
    Map2D map(values, 16, 16);
    const auto frame = frameOf(map);
    EXPECT_EQ(frame->getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(frame->getWidth(), 16u);
    EXPECT_EQ(frame->getHeight(), 16u);
    EXPECT_EQ(frame->getStride(), 48u);
    cv::Mat grey(16, 16, CV_8UC1);
    for (int i = 0; i < 256; ++i) grey.at<std::uint8_t>(i / 16, i % 16) = static_cast<std::uint8_t>(values[static_cast<std::size_t>(i)] * 255.0f);
    cv::Mat expected;
    cv::applyColorMap(grey, expected, cv::COLORMAP_PLASMA);
    for (int i = 0; i < 256; ++i) {
        const auto got = pixel(*frame, static_cast<std::size_t>(i));
        const auto want = expected.at<cv::Vec3b>(i / 16, i % 16);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[static_cast<std::size_t>(c)], want[c], 1) << i;
    }
}

TEST(Map2DMessage, ScalingRules) {
    const auto& table = beta::plasmaTable();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::vector<std::size_t> entries;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"0 is below 1: all scaled", {0.0f, 1.0f, 2.0f}, {0, 255, 254}},
        {"nothing below 1: taken as is", {1.0f, 2.0f, 300.0f}, {1, 2, 44}},
        {"NaN is not below 1 and maps to 0", {nan, 1.0f, 3e9f}, {0, 1, 0}},
        {"negative values wrap in the low byte", {-1.0f, 0.5f, 0.0f}, {1, 127, 0}},
    };
    for (const auto& c : cases) {
        Map2D map(c.values, 3, 1);
        const auto frame = frameOf(map);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pixel(*frame, i), table[c.entries[i]]) << c.name << " " << i;
    }
}

TEST(Map2DMessage, VisualizationKeepsTheMetadataAndTransformation) {
    Map2D map({0.1f, 0.2f}, 2, 1);
    map.setSequenceNum(12);
    map.setTimestamp(Buffer::SteadyTime(std::chrono::nanoseconds(1234)));
    map.setTimestampDevice(Buffer::SteadyTime(std::chrono::nanoseconds(999)));
    EXPECT_EQ(errorOf([&] { map.transformTo(ImgTransformation(4, 2)); }),
              "Source transformation is not set, cannot transform map.");
    map.setTransformation(ImgTransformation(2, 1));
    const auto moved = map.transformTo(ImgTransformation(4, 2));
    EXPECT_EQ(moved->getMap(), map.getMap()) << "values are not resampled";
    EXPECT_EQ(moved->transformation->width, 4u);
    const auto frame = frameOf(*moved);
    EXPECT_EQ(frame->getSequenceNum(), 12);
    EXPECT_EQ(frame->Buffer::getTimestamp(), map.getTimestamp());
    EXPECT_EQ(frame->Buffer::getTimestampDevice(), map.getTimestampDevice());
    EXPECT_EQ(frame->getTransformation().width, 4u);
}

TEST(ClustersMessage, ColourTableEntries) {
    const auto& table = beta::clusterColorTable();
    EXPECT_EQ(table[0], (std::array<std::uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(table[128], (std::array<std::uint8_t, 3>{0, 255, 125}));
    EXPECT_EQ(table[255], (std::array<std::uint8_t, 3>{255, 0, 170}));
}

Clusters clustersOf(std::size_t count) {
    Clusters message;
    for (std::size_t i = 0; i < count; ++i)
        message.clusters.push_back({static_cast<std::int32_t>(i), {Point2f(0.1f * (i % 10), 0.5f, true)}});
    return message;
}

TEST(ClustersMessage, VisualizationSteps) {
    const auto& table = beta::clusterColorTable();
    const auto colorOf = [&](std::size_t entry) {
        return Color(table[entry][0] / 255.0f, table[entry][1] / 255.0f, table[entry][2] / 255.0f, 1.0f);
    };
    struct Case {
        std::size_t count;
        std::size_t step;
    };
    for (const auto& c : {Case{1, 255}, Case{3, 85}, Case{255, 1}}) {
        auto message = clustersOf(c.count);
        message.setSequenceNum(5);
        const auto annotations = std::get<std::shared_ptr<ImgAnnotations>>(message.getVisualizationMessage());
        ASSERT_EQ(annotations->annotations.size(), 1u);
        const auto& points = annotations->annotations[0].points;
        ASSERT_EQ(points.size(), c.count);
        EXPECT_EQ(annotations->getSequenceNum(), 5);
        EXPECT_FALSE(annotations->transformation);
        for (std::size_t i = 0; i < c.count; ++i) {
            const auto expected = colorOf(i * c.step);
            EXPECT_EQ(points[i].outlineColor.b, expected.b) << c.count << " " << i;
            EXPECT_EQ(points[i].fillColor.r, expected.r);
            EXPECT_EQ(points[i].fillColor.g, expected.g);
            EXPECT_EQ(points[i].fillColor.a, 1.0f);
            EXPECT_EQ(points[i].type, PointsAnnotationType::POINTS);
            EXPECT_EQ(points[i].thickness, 2.0f);
            EXPECT_TRUE(points[i].outlineColors.empty());
            EXPECT_EQ(points[i].points.size(), 1u);
        }
    }
    const auto one = std::get<std::shared_ptr<ImgAnnotations>>(clustersOf(1).getVisualizationMessage());
    EXPECT_EQ(one->annotations[0].points[0].fillColor.b, 1.0f) << "one cluster is blue";
    const auto none = std::get<std::shared_ptr<ImgAnnotations>>(Clusters().getVisualizationMessage());
    ASSERT_EQ(none->annotations.size(), 1u);
    EXPECT_TRUE(none->annotations[0].points.empty());
    EXPECT_EQ(errorOf([] { clustersOf(256).getVisualizationMessage(); }), "Cannot visualize more than 255 clusters.");
}

TEST(ClustersMessage, TransformMovesThePoints) {
    auto message = clustersOf(1);
    message.clusters[0].points = {Point2f(10.0f, 20.0f, false)};
    EXPECT_EQ(errorOf([&] { message.transformTo(ImgTransformation(200, 100)); }),
              "Source transformation is not set, cannot transform clusters.");
    ImgTransformation source(200, 100);
    message.setTransformation(source);
    ImgTransformation target(200, 100);
    target.addScale(0.5f, 0.5f);
    const auto moved = message.transformTo(target);
    EXPECT_NEAR(moved->clusters[0].points[0].x, 5.0f, 1e-4f);
    EXPECT_NEAR(moved->clusters[0].points[0].y, 10.0f, 1e-4f);
    EXPECT_EQ(message.clusters[0].points[0].x, 10.0f) << "the original stays";
}

TEST(BetaConfigs, RefusedIgnoredIndexesKeepTheOldList) {
    beta::ClassificationSequenceParserConfig config;
    EXPECT_TRUE(config.validate());
    config.setIgnoredIndexes({3, 4});
    EXPECT_EQ(errorOf([&] { config.setIgnoredIndexes({0, -1}); }), "Ignored indexes must be nonnegative.");
    EXPECT_EQ(config.getIgnoredIndexes(), (std::vector<std::int32_t>{3, 4}));
}

}  // namespace
