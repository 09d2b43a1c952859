// Depth of 100 detections on a 1280 × 800 depth frame with AVERAGE and MEDIAN (step 1), next to
// cv::mean over the same regions with the same threshold masks and std::nth_element over the
// same accepted pixels, in the same run. Goal: within 1.5 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include <spdlog/logger.h>

#include "../support/Rules.hpp"
#include "tavk/nn/SpatialUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace su = tavk::utilities::SpatialUtils;
using Algorithm = tavk::SpatialLocationCalculatorAlgorithm;

namespace {

// Times the library's box depth calculation on a synthetic random frame against hand-written loops
// that reduce the same regions. main keeps each random box twice, as a cv::Rect for the baselines
// and as an ImgDetection for the library, and copies one depth Mat into the ImgFrame, so both
// sides work on equal pixels. Each measurement is 20 passes over the boxes, once per algorithm.
// The baselines add their results to a shared sum that decides the exit code, which keeps their
// work from being optimised away.
constexpr int W = 1280, H = 800;
// Both bounds are exclusive in the baselines: a depth of 100 is rejected and 101 accepted. The
// frame's values end at 8000, so here only the lower bound rejects pixels.
constexpr std::uint32_t lower = 100, upper = 65535;

// Seconds for `repeats` runs of `f`: one side of a paired round.
template <class F>
std::function<double()> repeated(int repeats, F f) {
    // The callable is copied, but what it captured by reference is not, so those objects must
    // outlive the returned function.
    return [repeats, f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < repeats; ++i) f();
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "nn_spatial_bench", 2);
    cv::setNumThreads(1);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> depthValue(0, 8000);
    cv::Mat depth(H, W, CV_16UC1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) depth.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(depthValue(random));

    tavk::ImgFrame frame;
    frame.setType(tavk::ImgFrame::Type::RAW16);
    frame.setSize(W, H);
    // A Mat that allocates its own pixels has no row padding, so this range is exactly 1280 * 800
    // * 2 = 2,048,000 bytes.
    frame.setData(std::vector<std::uint8_t>(depth.datastart, depth.dataend));
    const tavk::ImgTransformation::Matrix3 K{{{900.0f, 0.0f, 640.0f}, {0.0f, 900.0f, 400.0f}, {0.0f, 0.0f, 1.0f}}};
    frame.setTransformation(tavk::ImgTransformation(W, H, K, tavk::CameraModel::Perspective, {}));

    tavk::ImgDetections detections;
    detections.transformation = frame.transformation;
    std::vector<cv::Rect> rects;
    // The ranges keep each box inside the frame: at most 1020 + 250 = 1270 across and 540 + 250 =
    // 790 down. Taking depth(r) would throw for a box that crossed the edge.
    std::uniform_int_distribution<int> px(0, W - 260), py(0, H - 260), size(40, 250);
    for (int i = 0; i < 100; ++i) {
        const cv::Rect r(px(random), py(random), size(random), size(random));
        rects.push_back(r);
        tavk::ImgDetection d;
        d.setBoundingBox(tavk::RotatedRect(tavk::Point2f(r.x + r.width / 2.0f, r.y + r.height / 2.0f, false),
                                           tavk::Size2f(static_cast<float>(r.width), static_cast<float>(r.height), false), 0.0f));
        detections.detections.push_back(d);
    }

    auto logger = std::make_shared<spdlog::logger>("bench");
    tavk::SpatialLocationCalculatorConfig config;
    config.globalStepSize = 1;
    config.calculateSpatialKeypoints = false;
    config.useSegmentation = false;
    tavk::SpatialImgDetections out;
    double sink = 0.0;

    auto average = config;
    average.globalCalculationAlgorithm = Algorithm::AVERAGE;
    auto median = config;
    median.globalCalculationAlgorithm = Algorithm::MEDIAN;
    bench.cost("SpatialUtils AVERAGE, 100 detections on 1280x800", "cv::mean with the same masks",
               repeated(20, [&] { su::computeSpatialDetections(frame, average, detections, out, logger); }), repeated(20, [&] {
        for (const auto& r : rects) {
            const cv::Mat roi = depth(r);
            // The two comparisons give 8-bit masks, and cv::mean averages the pixels where their
            // AND is non-zero.
            sink += cv::mean(roi, (roi > lower) & (roi < upper))[0];
        }
    }), benchsupport::atMost(1.5));
    // Declared outside the lambda so that clear() keeps the capacity and later boxes rarely
    // allocate.
    std::vector<std::uint16_t> pixels;
    bench.cost("SpatialUtils MEDIAN, 100 detections on 1280x800", "std::nth_element on the same pixels",
               repeated(20, [&] { su::computeSpatialDetections(frame, median, detections, out, logger); }), repeated(20, [&] {
        for (const auto& r : rects) {
            pixels.clear();
            pixels.reserve(static_cast<std::size_t>(r.area()));
            for (int y = r.y; y < r.y + r.height; ++y) {
                const auto* row = depth.ptr<std::uint16_t>(y);
                for (int x = r.x; x < r.x + r.width; ++x)
                    if (row[x] > lower && row[x] < upper) pixels.push_back(row[x]);
            }
            // Only the element at size / 2 has to land in its sorted place, which is cheaper than
            // a sort. For five pixels that is index 2, the middle; for four it is also index 2,
            // the upper of the two middle values. This needs at least one accepted pixel.
            std::nth_element(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(pixels.size() / 2), pixels.end());
            sink += pixels[pixels.size() / 2];
        }
    }), benchsupport::atMost(1.5));
    return sink < 0.0 ? 1 : bench.finish();
}
