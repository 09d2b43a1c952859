// A snap file from a 1920 × 1080 BGR frame (JPEG encode, copy, SHA-256) next to cv::imencode
// alone on the same pixels, in rounds of the same run. Goal: within 1.2×.
//
// A round is ten interleaved slices of one call of each side (S B B S ...), on one fixed CPU:
// with ten calls of one side and then ten of the other, a preemption or a change of the
// machine's load fell on one side only and swung the rounds from 0.85 to 1.43. The baseline
// keeps its output buffer, as the snap file keeps its own; a fresh vector grew through every
// encoding, faulting in new pages on that side only.
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/FileGroup.hpp"

namespace {

constexpr int SLICES = 10;  // of one call, about 10 ms

template <class F>
std::function<double()> oneCall(F f) {
    return [f] { return benchsupport::timed(f); };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "snap_file_bench", 1);
    cv::setNumThreads(1);  // both sides single-threaded so the ratio is not scheduling noise
    benchsupport::pinToLastCpu();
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
    std::vector<std::uint8_t> out;
    bench.interleavedCost("snap file from a 1080p BGR frame", "cv::imencode alone", SLICES,
                          oneCall([&] { sink += tavk::utility::FileData(frame, "Image").data.size(); }), oneCall([&] {
                              cv::imencode(".jpg", bgr, out);
                              sink += out.size();
                          }),
                          benchsupport::atMost(1.2));
    return sink == 0 ? 1 : bench.finish();
}
