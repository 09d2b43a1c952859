// Class-index map of a 21-class 512 × 512 segmentation output (NCHW, FP32 and quantised U8),
// next to cv::reduceArgMax over the same scores in the same run. Goal: within 1.5 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/nn/SegmentationParserUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace spu = tavk::utilities::SegmentationParserUtils;
using DT = tavk::TensorInfo::DataType;

namespace {

// Times the library's class map against OpenCV's argmax, once with float scores and once with
// bytes. measure fills one buffer with random scores, copies it into a tensor for the library and
// wraps it in a Mat for OpenCV, so both sides search equal values.
constexpr int classes = 21;
constexpr int side = 512;

template <class F>
std::function<double()> repeated(int repeats, F f) {
    return [repeats, f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < repeats; ++i) f();
        });
    };
}

// T, type and cvType must name the same element type: the copy is sized by T, while the tensor and
// the Mat interpret the bytes by the other two.
template <class T>
void measure(benchsupport::Bench& bench, const char* label, DT type, int cvType) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    tavk::NNData data;
    auto [info, bytes] = data.reserveTensor("seg", {1, classes, side, side}, type, tavk::TensorInfo::StorageOrder::NCHW);
    std::vector<T> values(static_cast<std::size_t>(classes) * side * side);
    // Byte scores are scaled to 0 to 255 and the fraction is cut off, so 0.5 becomes 127.
    for (auto& v : values) v = static_cast<T>(type == DT::U8F ? unit(random) * 255.0f : unit(random));
    std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    data.commitTensor(info);
    const auto& tensor = data.tensors.back();

    tavk::SegmentationParserConfig config;  // no threshold, as an argmax
    tavk::SegmentationMask mask;
    // This Mat only points at values, which must stay alive and unresized while it is used.
    // Classes are axis 0, the axis reduced below.
    const cv::Mat scores(std::vector<int>{classes, side, side}, cvType, values.data());
    // Kept outside the timed lambda so that OpenCV can reuse its buffer from pass to pass.
    cv::Mat argmax;
    bench.cost(std::string("segmentation class map 21 x 512x512 ") + label, "cv::reduceArgMax",
               repeated(10, [&] { spu::computeSegmentationMask(mask, data, tensor, config, false, nullptr); }),
               repeated(10, [&] { cv::reduceArgMax(scores, argmax, 0); }), benchsupport::atMost(1.5));
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "parsers_segmentation_bench", 2);
    cv::setNumThreads(1);  // both sides on one thread
    measure<float>(bench, "FP32", DT::FP32, CV_32F);
    measure<unsigned char>(bench, "U8F", DT::U8F, CV_8U);
    return bench.finish();
}
