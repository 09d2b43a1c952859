// Class-index maps from segmentation tensors, against OpenCV's reduceArgMax on the same scores
// (first index on ties) with the threshold applied in the tensor's raw element type.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/NNDataBuilder.hpp"
#include "tavk/nn/SegmentationParserUtils.hpp"

using namespace tavk;
using tavk::test::NNDataBuilder;
using tavk::test::TensorLayout;
namespace spu = tavk::utilities::SegmentationParserUtils;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;

namespace {

struct Case {
    std::string name;
    DT type;
    SO order;
    bool quantized;
    float scale;
    float zeroPoint;
    float threshold;  // confidenceThreshold
    int low;          // raw values drawn from [low, high]: a small range makes ties common
    int high;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The threshold as the tensor's raw values are compared with it (integers truncate toward zero).
double rawThreshold(const Case& c) {
    if (c.threshold < 0.0f) {
        if (c.type == DT::FP16) return -INFINITY;
        return c.type == DT::I8 ? -128.0 : 0.0;
    }
    if (c.type == DT::FP16) return c.threshold;
    const double raw = static_cast<double>(c.threshold / c.scale + c.zeroPoint);
    const bool integer = c.type != DT::FP32 && c.type != DT::FP64;
    return integer ? std::trunc(raw) : raw;
}

int cvDepth(DT type) {
    switch (type) {
        case DT::U8F: return CV_8U;
        case DT::I8: return CV_8S;
        case DT::U16F: return CV_16U;
        case DT::INT: return CV_32S;
        case DT::FP64: return CV_64F;
        default: return CV_32F;
    }
}

constexpr int C = 5, H = 7, W = 9;

class SegmentationTable : public testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(SegmentationTable, EqualsReduceArgMaxWithThreshold) {
    const auto& [c, background] = GetParam();
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> pick(c.low, c.high);
    std::vector<double> raw(C * H * W);  // channel-major
    for (auto& v : raw) v = pick(random);
    if (c.type == DT::FP16 || c.type == DT::FP32 || c.type == DT::FP64) {
        for (auto& v : raw) v = v / 4.0;  // quarters are exact in every float type
    }

    TensorLayout layout{c.order, c.type, c.quantized, c.quantized ? c.scale : 1.0f, c.quantized ? c.zeroPoint : 0.0f};
    layout.rowPadding = 6;  // padded rows must be read through their strides
    layout.leadingGap = 3;
    NNDataBuilder builder;
    builder.addRaw("filler", {1, 2}, TensorLayout{SO::NC, DT::FP32}, {7.0, 8.0});
    // addPlanes quantises the values it is given; hand it raw values and no quantisation.
    TensorLayout storage = layout;
    storage.quantized = false;
    builder.addPlanes("scores", C, H, W, storage, [&](int ch, int h, int w) { return static_cast<float>(raw[(ch * H + h) * W + w]); });
    auto& info = builder.infos().back();
    info.quantization = c.quantized;
    info.qpScale = c.scale;
    info.qpZp = c.zeroPoint;
    const auto message = builder.build();

    SegmentationParserConfig config;
    config.confidenceThreshold = c.threshold;
    SegmentationMask mask;
    spu::computeSegmentationMask(mask, *message, message->tensors.back(), config, background, nullptr);
    ASSERT_EQ(mask.getWidth(), static_cast<std::uint64_t>(W));
    ASSERT_EQ(mask.getHeight(), static_cast<std::uint64_t>(H));

    // OpenCV over the same raw values, channel-major, in the tensor's own depth.
    cv::Mat values(std::vector<int>{C, H, W}, CV_64F, raw.data());
    cv::Mat typed;
    values.convertTo(typed, cvDepth(c.type));
    cv::Mat argmax;
    cv::reduceArgMax(typed, argmax, 0);
    cv::Mat widened;
    typed.convertTo(widened, CV_64F);
    cv::Mat top;
    cv::reduce(widened.reshape(1, C), top, 0, cv::REDUCE_MAX);
    const double t = rawThreshold(c);
    const auto bytes = mask.getMaskData();
    for (int i = 0; i < H * W; ++i) {
        const int index = argmax.ptr<int>()[i];
        const double best = top.at<double>(0, i);
        const bool qualifies = background ? index != 0 && best > t : best > t;
        ASSERT_EQ(bytes[i], qualifies ? index : 255) << "cell " << i << " best " << best << " threshold " << t;
    }
}

const Case cases[] = {
    {"FP32_NCHW", DT::FP32, SO::NCHW, false, 1.0f, 0.0f, 0.5f, -8, 8},
    {"FP32_NHWC_defaultThreshold", DT::FP32, SO::NHWC, false, 1.0f, 0.0f, -1.0f, -8, 8},
    {"FP16_NCHW", DT::FP16, SO::NCHW, false, 1.0f, 0.0f, 0.25f, -8, 8},
    {"FP16_NHWC_channelMajorAnyway", DT::FP16, SO::NHWC, false, 1.0f, 0.0f, -1.0f, -8, 8},
    {"U8_quantised", DT::U8F, SO::NCHW, true, 0.1f, 10.0f, 0.5f, 12, 18},
    {"U8_HWC", DT::U8F, SO::HWC, true, 0.1f, 10.0f, 0.5f, 12, 18},
    {"I8_negativeThreshold", DT::I8, SO::NCHW, true, 0.5f, -3.0f, -1.0f, -128, -125},
    {"I8_truncatesTowardZero", DT::I8, SO::CHW, true, 0.5f, -3.0f, 0.75f, -3, 1},
    {"INT", DT::INT, SO::NCHW, false, 1.0f, 0.0f, 2.0f, -2, 4},
    {"FP64", DT::FP64, SO::NHWC, false, 1.0f, 0.0f, 0.5f, -8, 8},
    {"U16", DT::U16F, SO::NCHW, false, 1.0f, 0.0f, 3.0f, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(ElementTypes, SegmentationTable, testing::Combine(testing::ValuesIn(cases), testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_background" : "");
                         });

std::shared_ptr<NNData> planes(DT type, SO order, std::uint32_t channels, std::uint32_t height, std::uint32_t width,
                               const std::function<float(int, int, int)>& value, bool quantized = false, float scale = 1.0f,
                               float zeroPoint = 0.0f) {
    NNDataBuilder builder;
    TensorLayout layout{order, type};
    builder.addPlanes("scores", channels, height, width, layout, value);
    builder.infos().back().quantization = quantized;
    builder.infos().back().qpScale = scale;
    builder.infos().back().qpZp = zeroPoint;
    return builder.build();
}

std::vector<std::uint8_t> maskOf(const NNData& data, float threshold, std::uint32_t step = 1, bool background = false) {
    SegmentationParserConfig config;
    config.confidenceThreshold = threshold;
    config.stepSize = step;
    SegmentationMask mask;
    spu::computeSegmentationMask(mask, data, data.tensors.back(), config, background, nullptr);
    return mask.getMaskData();
}

TEST(SegmentationMaskParsing, StepSamplesTheTopLeftOfEachWholeBlock) {
    const auto data = planes(DT::FP32, SO::NCHW, 2, 5, 5, [](int c, int h, int w) { return c == ((h + w) % 2) ? 1.0f : 0.0f; });
    SegmentationParserConfig config;
    config.stepSize = 2;
    SegmentationMask mask;
    spu::computeSegmentationMask(mask, *data, data->tensors.back(), config, false, nullptr);
    EXPECT_EQ(mask.getWidth(), 2u);
    EXPECT_EQ(mask.getHeight(), 2u);
    // Rows and columns 0 and 2: (h + w) is even everywhere sampled, so channel 0 wins.
    EXPECT_EQ(mask.getMaskData(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// A threshold beyond the element range used to keep its low bits (U8: 300 became 44, so raw
// values 45 … 255 won); it is held to the range now, so nothing passes.
TEST(SegmentationMaskParsing, ThresholdAboveTheRawRangeSaturates) {
    const auto data = planes(DT::U8F, SO::NCHW, 2, 1, 3, [](int c, int, int w) { return c == 0 ? 250.0f : 45.0f + w; }, true, 0.01f, 0.0f);
    EXPECT_EQ(maskOf(*data, 3.0f), (std::vector<std::uint8_t>{255, 255, 255}));
    EXPECT_EQ(spu::getQuantizedThreshold<unsigned char>([] {
                  SegmentationParserConfig c;
                  c.confidenceThreshold = 3.0f;
                  return c;
              }(), data->tensors.back()),
              255);
    SegmentationParserConfig low;
    low.confidenceThreshold = 0.0f;
    TensorInfo i8 = data->tensors.back();
    i8.dataType = DT::I8;
    i8.qpZp = -300.0f;
    EXPECT_EQ(spu::getQuantizedThreshold<signed char>(low, i8), -128);
}

TEST(SegmentationMaskParsing, RefusesWhatItCannotParse) {
    const auto data = planes(DT::U8F, SO::NCHW, 2, 2, 2, [](int c, int, int) { return static_cast<float>(c); }, true, 0.0f, 0.0f);
    // A scale of 0 has no threshold in raw values (it was an infinite value cast to an integer).
    EXPECT_THROW(maskOf(*data, 0.5f), std::invalid_argument);
    EXPECT_NO_THROW(maskOf(*data, -1.0f));  // no threshold: the scale is not used
    EXPECT_THROW(maskOf(*data, -1.0f, 0), std::invalid_argument);

    // An element type the parser cannot read used to give an all-255 map ("nothing found").
    auto unknown = planes(DT::FP32, SO::NCHW, 2, 2, 2, [](int, int, int) { return 1.0f; });
    unknown->tensors.back().dataType = static_cast<DT>(7);
    EXPECT_THROW(maskOf(*unknown, 0.5f), std::invalid_argument);
}

TEST(SegmentationMaskParsing, TensorBeyondItsPayloadIsRefused) {
    NNDataBuilder builder;
    builder.addPlanes("scores", 3, 4, 4, TensorLayout{SO::NCHW, DT::FP32}, [](int c, int, int) { return static_cast<float>(c); });
    builder.resizePayloadBy(-1);
    const auto shortPayload = builder.build();
    EXPECT_THROW(maskOf(*shortPayload, 0.5f), std::runtime_error);

    // Extents are 64-bit: dimensions whose product wraps 32 bits are still far too large.
    auto huge = planes(DT::FP32, SO::NCHW, 2, 2, 2, [](int, int, int) { return 1.0f; });
    auto& info = huge->tensors.back();
    info.dims = {1, 2, 65536, 65536};
    info.strides = {0, 0, 0, 0};
    EXPECT_THROW(maskOf(*huge, 0.5f), std::runtime_error);
}

TEST(SegmentationMaskParsing, SingleLayerIndicesAreClamped) {
    NNDataBuilder builder;
    builder.addRaw("classes", {1, 1, 1, 3}, TensorLayout{SO::NCHW, DT::INT}, {-3, 300, 7});
    const auto data = builder.build();
    SegmentationParserConfig config;
    SegmentationMask mask;
    spu::copySingleLayerMaskData(mask, *data, data->tensors.back(), config, nullptr);
    EXPECT_EQ(mask.getMaskData(), (std::vector<std::uint8_t>{0, 255, 7}));
}

}  // namespace
