// The four depth filters on the worked examples, hand-computed small frames and OpenCV's own
// median and speckle functions; their refusals; padded rows and frames that change shape. The
// spatial and temporal filters' vector loops (AVX2 and SSE2) against the same filters taken one
// pixel at a time, byte for byte: sizes on both sides of the vectors' and row blocks' sizes, and
// settings that saturate, blend nothing or fill nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "DepthFrames.hpp"
#include "PlainDepthFilters.hpp"
#include "depth/filters/DepthFilter.hpp"
#include "depth/filters/FilterLoops.hpp"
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
namespace loops = tavk::impl::loops;
using Isa = loops::InstructionSet;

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

const cv::Size SIZES[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {9, 5}, {13, 31}, {17, 33}, {64, 48}, {37, 65}, {331, 203}};

// Frame `index` of the depth sequence cut to the size, plus values the scene lacks: ones (a hole
// seen from the right), the type's largest values and random ones.
cv::Mat depthOf(std::uint32_t index, cv::Size size, Type type) {
    const cv::Mat full =
        tavk::emulator::scene::depthSequenceFrame(index, std::max(size.width, 16), std::max(size.height, 16)).depth;
    cv::Mat image = full(cv::Rect({0, 0}, size)).clone();
    if (type == Type::RAW8) image.convertTo(image, CV_8U, 1.0 / 16);
    const int top = type == Type::RAW8 ? 255 : 65535;
    cv::RNG rng(index * 7919u + static_cast<unsigned>(size.area()));
    for (int k = 0; k <= size.area() / 16; ++k) {
        const int values[] = {0, 1, top, top - 3, rng.uniform(0, top + 1)};
        const int v = values[rng.uniform(0, 5)];
        const int r = rng.uniform(0, size.height), c = rng.uniform(0, size.width);
        if (type == Type::RAW8) {
            image.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>(v);
        } else {
            image.at<std::uint16_t>(r, c) = static_cast<std::uint16_t>(v);
        }
    }
    return image;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

int pixelBytes(Type type) {
    return type == Type::RAW8 ? 1 : 2;
}

TEST(SpatialFilter, MatchesThePlainLoopByteForByte) {
    const params::SpatialFilter settings[] = {
        spatial(2, 20, 0.5f, 1),
        spatial(0, 20, 0.37f, 1),                                    // fills nothing
        spatial(1, 3, 0.5f, 2),                                      // radius 1 fills nothing either
        spatial(5, 255, 0.8f, 1),                                    // blends nearly everything
        spatial(255, 256, 0.5f, 1),                                  // delta's low byte 0: no blending
        spatial(3, 1000, 1.7f, 1),                                   // saturates at the top
        spatial(3, 50, -0.4f, 3),                                    // saturates at 0
        spatial(2, 20, std::numeric_limits<float>::quiet_NaN(), 1),  // blends to 0
    };
    for (const auto& p : settings) {
        for (const auto size : SIZES) {
            for (const auto type : {Type::RAW8, Type::RAW16}) {
                SCOPED_TRACE(testing::Message() << tavk::impl::createFilter(p)->toString() << ", " << size << ", type "
                                                << static_cast<int>(type));
                const cv::Mat input = depthOf(static_cast<std::uint32_t>(size.area()), size, type);
                cv::Mat expected = input.clone();
                if (type == Type::RAW8) {
                    plainfilters::spatial<std::uint8_t>(expected, p);
                } else {
                    plainfilters::spatial<std::uint16_t>(expected, p);
                }
                auto best = frameOf(input, type, 6);
                tavk::impl::createFilter(p)->process(*best);
                EXPECT_TRUE(sameBytes(pixelsOf(*best), expected)) << "best";
                EXPECT_TRUE(paddingKept(*best));

                auto sse2 = frameOf(input, type, 6);
                const auto rows = tavk::impl::pixelRows(*sse2, pixelBytes(type), "test");
                const loops::SpatialSettings s{p.alpha, static_cast<std::uint8_t>(p.delta), p.holeFillingRadius};
                for (int i = 0; i < p.numIterations; ++i) {
                    loops::spatialHorizontal(rows, pixelBytes(type), s, Isa::Sse2);
                    if (rows.height >= 2) loops::spatialVertical(rows, pixelBytes(type), s, Isa::Sse2);
                }
                EXPECT_TRUE(sameBytes(pixelsOf(*sse2), expected)) << "SSE2";
                EXPECT_TRUE(paddingKept(*sse2));
            }
        }
    }
}

// The temporal filter's state for the SSE2 form, kept here as the filter keeps it.
struct Sse2Temporal {
    Sse2Temporal(const params::TemporalFilter& p, cv::Size size, Type type)
        : p(p), last(static_cast<std::size_t>(size.area()) * pixelBytes(type)), history(size.area()), map(256) {
        for (unsigned h = 0; h < 256; ++h)
            for (int k = 0; k < 8; ++k)
                if (plainfilters::meetsRule(static_cast<std::uint8_t>(p.persistencyMode),
                                            std::rotr(static_cast<std::uint8_t>(h), k)))
                    map[h] = static_cast<std::uint8_t>(map[h] | (1u << k));
    }
    void process(ImgFrame& frame) {
        loops::TemporalState state;
        state.alpha = p.alpha;
        state.delta = static_cast<std::uint8_t>(p.delta);
        state.mask = static_cast<std::uint8_t>(1u << index);
        state.last = last.data();
        state.history = history.data();
        state.persistenceMap = map.data();
        const int bytes = frame.getType() == Type::RAW8 ? 1 : 2;
        loops::temporal(tavk::impl::pixelRows(frame, bytes, "test"), bytes, state, Isa::Sse2);
        index = (index + 1) % 8;
    }
    params::TemporalFilter p;
    int index = 0;
    std::vector<std::uint8_t> last, history, map;
};

TEST(TemporalFilter, MatchesThePlainLoopByteForByte) {
    std::vector<params::TemporalFilter> settings;
    for (int mode = 0; mode <= 8; ++mode) settings.push_back(temporal(static_cast<Persistency>(mode), 0.4f, 20));
    settings.push_back(temporal(Persistency::VALID_2_IN_LAST_4, 1.5f, 255));  // saturates at the top
    settings.push_back(temporal(Persistency::VALID_2_IN_LAST_4, -0.3f, 30));  // saturates at 0
    settings.push_back(temporal(Persistency::VALID_1_IN_LAST_2, 0.4f, 256));  // low byte 0: no blending
    for (const auto& p : settings) {
        for (const auto size : {cv::Size{1, 1}, cv::Size{3, 2}, cv::Size{13, 5}, cv::Size{37, 19}, cv::Size{64, 48}}) {
            for (const auto type : {Type::RAW8, Type::RAW16}) {
                SCOPED_TRACE(testing::Message() << tavk::impl::createFilter(p)->toString() << ", " << size << ", type "
                                                << static_cast<int>(type));
                auto best = tavk::impl::createFilter(p);
                Sse2Temporal sse2(p, size, type);
                plainfilters::Temporal<std::uint8_t> plain8(p);
                plainfilters::Temporal<std::uint16_t> plain16(p);
                // Eleven frames: every history bit written more than once; a band of columns
                // vanishes in two frames of three, so persisting pixels meet every rule.
                for (std::uint32_t n = 0; n < 11; ++n) {
                    cv::Mat input = depthOf(n, size, type);
                    if (n % 3 != 0) input.colRange(0, (size.width + 1) / 2).setTo(0);
                    cv::Mat expected = input.clone();
                    if (type == Type::RAW8) {
                        plain8.process(expected);
                    } else {
                        plain16.process(expected);
                    }
                    auto frame = frameOf(input, type, 4);
                    best->process(*frame);
                    EXPECT_TRUE(sameBytes(pixelsOf(*frame), expected)) << "best, frame " << n;
                    auto other = frameOf(input, type, 4);
                    sse2.process(*other);
                    EXPECT_TRUE(sameBytes(pixelsOf(*other), expected)) << "SSE2, frame " << n;
                    EXPECT_TRUE(paddingKept(*frame) && paddingKept(*other));
                }
            }
        }
    }
}

}  // namespace
