// NV12 frames at 1920 × 1080: ImgFrame::getCvFrame and setCvFrame next to bare cv::cvtColor on
// the same buffers, measured in the same run (best of several rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 7;
constexpr int REPEATS = 20;

template <class F>
double bestMillisecondsPerCall(F&& f) {
    f();  // warm up
    double best = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < REPEATS; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / REPEATS);
    }
    return best;
}

}  // namespace

int main() {
    cv::setNumThreads(1);  // both sides single-threaded so the ratio is not scheduling noise
    const int w = 1920, h = 1080;
    cv::Mat bgr(h, w, CV_8UC3);
    cv::randu(bgr, 0, 256);

    tavk::ImgFrame frame;
    frame.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
    const cv::Mat nv12(h * 3 / 2, w, CV_8UC1, frame.getData().data());

    double sink = 0;
    const double getMs = bestMillisecondsPerCall([&] { sink += frame.getCvFrame().data[7]; });
    const double bareGetMs = bestMillisecondsPerCall([&] {
        cv::Mat out;
        cv::cvtColor(nv12, out, cv::COLOR_YUV2BGR_NV12);
        sink += out.data[7];
    });

    tavk::ImgFrame target;
    const double setMs = bestMillisecondsPerCall([&] {
        target.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
        sink += target.getData()[7];
    });
    const double bareSetMs = bestMillisecondsPerCall([&] {
        cv::Mat out;
        cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
        sink += out.data[7];
    });

    std::printf("NV12 1920x1080 getCvFrame:            %7.3f ms\n", getMs);
    std::printf("NV12 1920x1080 cvtColor YUV2BGR_NV12: %7.3f ms\n", bareGetMs);
    std::printf("ratio getCvFrame / cvtColor: %.2f (goal <= 1.10)\n", getMs / bareGetMs);
    std::printf("NV12 1920x1080 setCvFrame:            %7.3f ms\n", setMs);
    std::printf("NV12 1920x1080 cvtColor BGR2YUV_I420: %7.3f ms\n", bareSetMs);
    std::printf("ratio setCvFrame / cvtColor: %.2f (goal <= 1.10)   (checksum %.0f)\n", setMs / bareSetMs, sink);
    return 0;
}
