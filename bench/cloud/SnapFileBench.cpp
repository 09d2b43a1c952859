// A snap file from a 1920 × 1080 BGR frame (JPEG encode, copy, SHA-256) next to cv::imencode
// alone on the same pixels, measured in paired rounds of the same run. Goal: within 1.2×.
#include <chrono>
#include <cstdio>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/FileGroup.hpp"

namespace {

constexpr int REPEATS = 10;

template <class F>
double secondsFor(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REPEATS; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "snap_file_bench", 1);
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
    bench.cost(
        "snap file from a 1080p BGR frame", "cv::imencode alone",
        [&] { return secondsFor([&] { sink += tavk::utility::FileData(frame, "Image").data.size(); }); },
        [&] {
            return secondsFor([&] {
                std::vector<std::uint8_t> out;
                cv::imencode(".jpg", bgr, out);
                sink += out.size();
            });
        },
        benchsupport::atMost(1.2));
    return sink == 0 ? 1 : bench.finish();
}
