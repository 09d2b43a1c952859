// Class-index map of a 21-class 512 × 512 segmentation output (NCHW, FP32 and quantised U8),
// next to cv::reduceArgMax over the same scores in the same run. Goal: within 1.5 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "tavk/nn/SegmentationParserUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace spu = tavk::utilities::SegmentationParserUtils;
using DT = tavk::TensorInfo::DataType;

namespace {

constexpr int classes = 21;
constexpr int side = 512;

template <class F>
double bestMillisecondsOf(int repeats, F&& f) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

template <class T>
void measure(const char* label, DT type, int cvType) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    tavk::NNData data;
    auto [info, bytes] = data.reserveTensor("seg", {1, classes, side, side}, type, tavk::TensorInfo::StorageOrder::NCHW);
    std::vector<T> values(static_cast<std::size_t>(classes) * side * side);
    for (auto& v : values) v = static_cast<T>(type == DT::U8F ? unit(random) * 255.0f : unit(random));
    std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    data.commitTensor(info);
    const auto& tensor = data.tensors.back();

    tavk::SegmentationParserConfig config;  // no threshold, as an argmax
    tavk::SegmentationMask mask;
    const double ours = bestMillisecondsOf(30, [&] { spu::computeSegmentationMask(mask, data, tensor, config, false, nullptr); });

    const cv::Mat scores(std::vector<int>{classes, side, side}, cvType, values.data());
    cv::Mat argmax;
    const double opencv = bestMillisecondsOf(30, [&] { cv::reduceArgMax(scores, argmax, 0); });
    std::printf("%-5s segmentation map %.3f ms, cv::reduceArgMax %.3f ms, ratio %.2f (goal <= 1.5)\n", label, ours, opencv,
                ours / opencv);
}

}  // namespace

int main() {
    cv::setNumThreads(1);  // both sides on one thread
    measure<float>("FP32", DT::FP32, CV_32F);
    measure<unsigned char>("U8F", DT::U8F, CV_8U);
    return 0;
}
