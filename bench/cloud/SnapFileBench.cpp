// A snap file from a 1920 × 1080 BGR frame (JPEG encode, copy, SHA-256) next to cv::imencode
// alone on the same pixels, measured in the same run (best of several rounds). Goal: within 1.2×.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/FileGroup.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 5;
constexpr int REPEATS = 10;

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
    // A camera-like picture: smooth gradients with some noise.
    cv::Mat bgr(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / w, y * 255 / h, (x + y) % 256);
    cv::Mat noise(h, w, CV_8UC3);
    cv::randu(noise, 0, 16);
    bgr += noise;

    auto frame = std::make_shared<tavk::ImgFrame>();
    frame->setCvFrame(bgr, tavk::ImgFrame::Type::BGR888i);

    std::size_t sink = 0;
    const double snapMs = bestMillisecondsPerCall([&] { sink += tavk::utility::FileData(frame, "Image").data.size(); });
    const double bareMs = bestMillisecondsPerCall([&] {
        std::vector<std::uint8_t> out;
        cv::imencode(".jpg", bgr, out);
        sink += out.size();
    });
    std::printf("snap file from a 1080p frame: %.2f ms, cv::imencode alone: %.2f ms, ratio %.3f (goal <= 1.2)\n", snapMs, bareMs,
                snapMs / bareMs);
    return sink == 0 ? 1 : 0;
}
