// Text boxes from a 960 × 960 probability map with about 100 regions, next to the OpenCV steps
// alone (threshold, dilate, findContours, minAreaRect) on the same map in the same run.
// Goal: within 3 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/beta/utilities/PPTextUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace ppt = tavk::beta::utilities::PPTextUtils;

namespace {

constexpr int side = 960;

template <class F>
std::function<double()> repeated(int repeats, F f) {
    return [repeats, f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < repeats; ++i) f();
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "parsers_text_detection_bench", 1);
    cv::setNumThreads(1);  // both sides on one thread
    std::mt19937 random(960);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    cv::Mat map(side, side, CV_32FC1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) map.at<float>(y, x) = unit(random) * 0.2f;
    // A grid of 10 × 10 word-sized regions, each slightly rotated.
    for (int row = 0; row < 10; ++row) {
        for (int col = 0; col < 10; ++col) {
            const cv::RotatedRect word({48.0f + 96.0f * col, 48.0f + 96.0f * row}, {40.0f + unit(random) * 30.0f, 14.0f + unit(random) * 8.0f},
                                       unit(random) * 30.0f - 15.0f);
            cv::Point2f corners[4];
            word.points(corners);
            std::vector<cv::Point> polygon(corners, corners + 4);
            cv::fillConvexPoly(map, polygon, cv::Scalar(0.9));
        }
    }
    const std::vector<float> values(map.begin<float>(), map.end<float>());
    std::size_t boxes = 0;
    const auto decode = [&] { boxes = ppt::parsePaddleDetectionOutputs(values, {1, 1, side, side}, 0.25f, 0.5f, 1000).boxes.size(); };
    std::size_t rectangles = 0;
    const auto steps = [&] {
        cv::Mat bitmap;
        cv::threshold(map, bitmap, 0.25, 255.0, cv::THRESH_BINARY);
        bitmap.convertTo(bitmap, CV_8UC1);
        cv::dilate(bitmap, bitmap, cv::Mat::ones(3, 3, CV_8UC1));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        rectangles = 0;
        for (const auto& contour : contours) rectangles += cv::minAreaRect(contour).size.area() > 0.0f;
    };
    // The allocator settles its thresholds for buffers of this size over the first calls
    // (until then each call takes fresh pages from the system): warm both up, then take the
    // paired rounds alternating which goes first.
    repeated(40, decode)();
    repeated(40, steps)();
    // A round is nine calls a side in interleaved slices of one call. Both sides stream maps of
    // several MB through a cache other processes share, and a call's time swings by a third from
    // one moment to the next: six calls of one side, then six of the other, caught different
    // moments, and one run's rounds ran from 2.0 to 3.5.
    bench.interleavedCost("PaddleOCR text detection 960x960", "threshold + dilate + findContours + minAreaRect", 9,
                          repeated(1, decode), repeated(1, steps), benchsupport::atMost(3.0));
    bench.note("%zu boxes, %zu rectangles", boxes, rectangles);
    return bench.finish();
}
