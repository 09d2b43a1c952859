// Text boxes from a 960 × 960 probability map with about 100 regions, next to the OpenCV steps
// alone (threshold, dilate, findContours, minAreaRect) on the same map in the same run.
// Goal: within 3 times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "tavk/beta/utilities/PPTextUtils.hpp"

using Clock = std::chrono::steady_clock;
namespace ppt = tavk::beta::utilities::PPTextUtils;

namespace {

constexpr int side = 960;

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

}  // namespace

int main() {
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
    // best of alternating rounds, so neither side gains from running second.
    bestMillisecondsOf(40, decode);
    bestMillisecondsOf(40, steps);
    double ours = 1e300, opencv = 1e300;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, bestMillisecondsOf(6, decode));
        opencv = std::min(opencv, bestMillisecondsOf(6, steps));
    }
    std::printf("text detection %.3f ms (%zu boxes), OpenCV steps alone %.3f ms (%zu rectangles), ratio %.2f (goal <= 3)\n", ours,
                boxes, opencv, rectangles, ours / opencv);
    return 0;
}
