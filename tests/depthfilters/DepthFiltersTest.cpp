// The four depth filters on the worked examples, hand-computed small frames and OpenCV's own
// median and speckle functions; their refusals; padded rows and frames that change shape.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "DepthFrames.hpp"
#include "depth/filters/DepthFilter.hpp"
#include "support/ErrorText.hpp"
#include "tavk/emulator/scene/DepthSequence.hpp"

namespace {

using namespace depthframes;
using tavk::FilterParams;
using tavk::impl::createFilter;
using tavk::test::errorOf;
namespace params = tavk::filters::params;
using Median = params::MedianFilter;
using Persistency = params::TemporalFilter::PersistencyMode;

params::SpatialFilter spatial(std::uint8_t radius, std::int32_t delta, float alpha = 0.5f, std::int32_t iterations = 1) {
    params::SpatialFilter p;
    p.enable = true;
    p.holeFillingRadius = radius;
    p.delta = delta;
    p.alpha = alpha;
    p.numIterations = iterations;
    return p;
}

params::TemporalFilter temporal(Persistency mode, float alpha = 0.5f, std::int32_t delta = 10) {
    params::TemporalFilter p;
    p.enable = true;
    p.persistencyMode = mode;
    p.alpha = alpha;
    p.delta = delta;
    return p;
}

params::SpeckleFilter speckle(std::uint32_t range, std::uint32_t difference) {
    params::SpeckleFilter p;
    p.enable = true;
    p.speckleRange = range;
    p.differenceThreshold = difference;
    return p;
}

cv::Mat sequenceDepth(std::uint32_t index = 0, int width = 64, int height = 48) {
    return tavk::emulator::scene::depthSequenceFrame(index, width, height).depth;
}

TEST(MedianFilter, MatchesOpenCvForEveryAcceptedSize) {
    const cv::Mat depth16 = sequenceDepth(3);
    cv::Mat depth8;
    depth16.convertTo(depth8, CV_8U, 1.0 / 16);
    for (const int size : {1, 3, 5}) {
        for (const auto& [image, type] : {std::pair{depth16, Type::RAW16}, std::pair{depth8, Type::RAW8}}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " type " << static_cast<int>(type));
            auto frame = frameOf(image, type, 6);  // padded rows
            createFilter(static_cast<Median>(size))->process(*frame);
            cv::Mat expected;
            cv::medianBlur(image, expected, size);
            EXPECT_TRUE(samePixels(pixelsOf(*frame), expected));
            EXPECT_TRUE(paddingKept(*frame));
        }
    }
    // 0 is off whatever the type, even one no filter takes.
    auto raw10 = frameOf({{1, 2, 3}}, Type::RAW10);
    const auto before = bytesOf(raw10);
    createFilter(Median::MEDIAN_OFF)->process(*raw10);
    EXPECT_EQ(bytesOf(raw10), before);
}

TEST(MedianFilter, RefusesBadSizesAfterTheType) {
    const struct {
        int size;
        Type type;
        const char* error;
    } cases[] = {
        {7, Type::RAW16, "Median filter size must be <= 5, got 7"},
        {4, Type::RAW16, "Median filter size must be odd, got 4"},
        {-3, Type::RAW8, "Median filter size must be odd, got -3"},
        {7, Type::RAW10, "Unsupported frame type. Supported types are RAW16 and RAW8."},
    };
    for (const auto& c : cases) {
        auto frame = frameOf({{1, 2, 3}}, c.type);
        EXPECT_EQ(errorOf([&] { createFilter(static_cast<Median>(c.size))->process(*frame); }), c.error) << c.size;
    }
}

TEST(SpeckleFilter, MatchesOpenCvWithRaw16AsSigned) {
    cv::Mat depth = sequenceDepth(5);
    depth.at<std::uint16_t>(10, 10) = 40000;  // reads as negative: a speckle of its own
    auto frame = frameOf(depth, Type::RAW16, 4);
    createFilter(speckle(6, 130))->process(*frame);
    cv::Mat expected(depth.size(), CV_16SC1);  // the same bits, read as signed
    std::memcpy(expected.data, depth.data, depth.total() * 2);
    cv::filterSpeckles(expected, 0, 6, 130);
    cv::Mat got = pixelsOf(*frame);
    EXPECT_EQ(std::memcmp(got.data, expected.data, got.total() * 2), 0);
    EXPECT_EQ(got.at<std::uint16_t>(10, 10), 0);
    EXPECT_TRUE(paddingKept(*frame));

    auto untouched = frameOf(depth, Type::RAW16);
    createFilter(params::SpeckleFilter{})->process(*untouched);  // disabled
    EXPECT_TRUE(samePixels(pixelsOf(*untouched), depth));
}

TEST(SpatialFilter, WorkedExamples) {
    const struct {
        const char* what;
        params::SpatialFilter p;
        std::vector<std::vector<int>> in, out;
    } cases[] = {
        // Left to right: 0 10 10 0 0 10 (the counter reaches 2 at the second hole); then right to left.
        {"one row", spatial(2, 20), {{0, 10, 0, 0, 0, 10}}, {{10, 10, 10, 0, 10, 10}}},
        // A 1 fills rightwards as a valid pixel, then is overwritten as a hole from the right.
        {"value 1", spatial(2, 2), {{0, 1, 0, 7, 0, 0}}, {{0, 1, 7, 7, 7, 0}}},
        {"delta 20 blends", spatial(2, 20), {{10, 12, 0, 30}}, {{13, 16, 21, 30}}},
        // The low byte of 256 is 0: no blending, holes still filled.
        {"delta 256", spatial(2, 256), {{10, 12, 0, 30}}, {{10, 12, 12, 30}}},
        {"radius 0 fills nothing", spatial(0, 20), {{10, 0, 0, 10}}, {{10, 0, 0, 10}}},
        // Vertical: top to bottom blends the lower pixel (100, 104 -> 102), bottom to top the upper.
        {"vertical", spatial(2, 20), {{100, 100}, {104, 104}}, {{101, 101}, {102, 102}}},
        // Top to bottom has no holes; bottom to top skips them.
        {"vertical hole", spatial(2, 20), {{0, 0}, {5, 5}}, {{0, 0}, {3, 3}}},
    };
    for (const auto& c : cases) {
        for (const auto type : {Type::RAW8, Type::RAW16}) {
            auto frame = frameOf(c.in, type, 4);
            createFilter(c.p)->process(*frame);
            EXPECT_EQ(rowsOf(*frame), c.out) << c.what << ", type " << static_cast<int>(type);
            EXPECT_TRUE(paddingKept(*frame)) << c.what;
        }
    }
}

// One pixel over a sequence of frames: the persistency modes decide how long a vanished pixel
// keeps its last value (bit 7 of the rotated history is the previous frame).
TEST(TemporalFilter, FirstFrameBlendingAndPersistency) {
    {
        auto filter = createFilter(temporal(Persistency::PERSISTENCY_INDEFINITELY));
        auto first = frameOf({{100, 200, 300}}, Type::RAW16);
        filter->process(*first);
        EXPECT_EQ(rowsOf(*first), (std::vector<std::vector<int>>{{100, 200, 300}}));
        // 104 is within delta 10 of 100: (100 + 104) / 2; 350 is not; 200 vanished and persists.
        auto second = frameOf({{104, 0, 350}}, Type::RAW16);
        filter->process(*second);
        EXPECT_EQ(rowsOf(*second), (std::vector<std::vector<int>>{{102, 200, 350}}));
    }
    const struct {
        Persistency mode;
        std::vector<int> in, out;
    } cases[] = {
        {Persistency::PERSISTENCY_OFF, {200, 0}, {200, 0}},
        {Persistency::PERSISTENCY_INDEFINITELY, {200, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {200, 200, 200, 200, 200, 200, 200, 200, 200, 200}},
        {Persistency::VALID_8_OUT_OF_8, {200, 0}, {200, 0}},
        {Persistency::VALID_8_OUT_OF_8, {200, 200, 200, 200, 200, 200, 200, 200, 0}, {200, 200, 200, 200, 200, 200, 200, 200, 200}},
        {Persistency::VALID_1_IN_LAST_2, {200, 0, 0, 0}, {200, 200, 200, 0}},
        {Persistency::VALID_2_IN_LAST_3, {200, 200, 0, 0, 0}, {200, 200, 200, 200, 0}},
        {Persistency::VALID_2_IN_LAST_3, {200, 0, 0}, {200, 0, 0}},
    };
    for (const auto& c : cases) {
        auto filter = createFilter(temporal(c.mode));
        std::vector<int> got;
        for (const int value : c.in) {
            auto frame = frameOf({{value}}, Type::RAW8);
            filter->process(*frame);
            got.push_back(rowsOf(*frame)[0][0]);
        }
        EXPECT_EQ(got, c.out) << "mode " << static_cast<int>(c.mode);
    }
}

TEST(TemporalFilter, SetParamsKeepsHistoryUnlessTheSettingsChange) {
    for (const bool sameSettings : {true, false}) {
        auto filter = createFilter(temporal(Persistency::VALID_1_IN_LAST_2));
        auto first = frameOf({{200}}, Type::RAW16);
        filter->process(*first);
        filter->setParams(temporal(Persistency::VALID_1_IN_LAST_2, sameSettings ? 0.5f : 0.3f));
        auto second = frameOf({{0}}, Type::RAW16);
        filter->process(*second);
        EXPECT_EQ(rowsOf(*second)[0][0], sameSettings ? 200 : 0) << "same settings " << sameSettings;
    }
}

// The buffers were sized for the first frame: a larger frame or wider pixels start afresh.
TEST(TemporalFilter, StartsAfreshWhenTheFrameChangesShape) {
    auto filter = createFilter(temporal(Persistency::PERSISTENCY_INDEFINITELY));
    auto small = frameOf({{200, 200}}, Type::RAW8);
    filter->process(*small);
    const cv::Mat large = sequenceDepth(1, 64, 48);
    auto bigger = frameOf(large, Type::RAW16, 10);
    filter->process(*bigger);
    EXPECT_TRUE(samePixels(pixelsOf(*bigger), large));  // a first frame again
    auto holes = frameOf(cv::Mat::zeros(48, 64, CV_16UC1), Type::RAW16, 10);
    filter->process(*holes);
    EXPECT_TRUE(samePixels(pixelsOf(*holes), large));  // persisted from the larger frame
    auto raw8 = frameOf({{0, 0}}, Type::RAW8);
    filter->process(*raw8);
    EXPECT_EQ(rowsOf(*raw8), (std::vector<std::vector<int>>{{0, 0}}));  // the small frame's history is gone
}

TEST(DepthFilters, RefuseFramesTheyCannotReadWithTheirTexts) {
    const FilterParams kinds[] = {Median::KERNEL_3x3, spatial(2, 20), speckle(10, 2),
                                  temporal(Persistency::VALID_2_IN_LAST_4)};
    const char* unsupported[] = {"Unsupported frame type. Supported types are RAW16 and RAW8.",
                                 "Unsupported frame type. Supported types are RAW16 and RAW8.",
                                 "Unsupported frame type. Supported types are RAW16 and RAW8.",
                                 "Unsupported frame type. Supported types are RAW8 and RAW16."};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(createFilter(kinds[k])->toString());
        auto raw10 = frameOf({{1, 2}}, Type::RAW10);
        EXPECT_EQ(errorOf([&] { createFilter(kinds[k])->process(*raw10); }), unsupported[k]);
        // A payload shorter than its rows, and a stride shorter than a row: refused, not read.
        auto shortPayload = frameOf(sequenceDepth(), Type::RAW16, 2);
        shortPayload->setData(std::vector<std::uint8_t>(shortPayload->getData().size() - 1));
        auto shortStride = frameOf(sequenceDepth(), Type::RAW16);
        shortStride->setStride(shortStride->getWidth());
        for (const auto& frame : {shortPayload, shortStride}) {
            EXPECT_THROW(createFilter(kinds[k])->process(*frame), tavk::impl::FrameLayoutError);
        }
    }
}

TEST(DepthFilters, ParameterKindsAndDescriptions) {
    const struct {
        FilterParams filter, other;
        const char* error;
    } cases[] = {
        {temporal(Persistency::VALID_2_IN_LAST_4), spatial(2, 3), "Invalid filter params. Expected TemporalFilterParams, got 1"},
        {Median::KERNEL_5x5, temporal(Persistency::VALID_2_IN_LAST_4), "Invalid filter params. Expected MedianFilterParams, got 3"},
        {spatial(2, 3), Median::KERNEL_3x3, "Invalid filter params. Expected SpatialFilterParams, got 0"},
        {speckle(1, 1), spatial(2, 3), "Invalid filter params. Expected SpeckleFilterParams, got 1"},
    };
    for (const auto& c : cases) {
        auto filter = createFilter(c.filter);
        const auto before = filter->toString();
        EXPECT_EQ(errorOf([&] { filter->setParams(c.other); }), c.error);
        EXPECT_EQ(filter->toString(), before);  // a failure changes no parameter
    }
    EXPECT_EQ(createFilter(Median::KERNEL_5x5)->toString(), "MedianFilter(5)");
    EXPECT_EQ(createFilter(params::SpatialFilter{})->toString(),
              R"(SpatialFilter({"alpha":0.5,"delta":3,"enable":false,"holeFillingRadius":2,"numIterations":1}))");
    EXPECT_EQ(createFilter(speckle(6, 130))->toString(),
              R"(SpeckleFilter({"differenceThreshold":130,"enable":true,"speckleRange":6}))");
}

}  // namespace
