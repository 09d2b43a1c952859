// NV12 frames at 1920 × 1080: ImgFrame::getCvFrame and setCvFrame next to bare cv::cvtColor on
// the same buffers, in rounds of the same run. A round is eight interleaved slices of five calls
// of each side, on one fixed CPU: with twenty calls of one side and then twenty of the other on
// a thread free to move, a preemption or a move to a core with cold caches fell on one side only
// and swung the rounds from 0.86 to 1.34 around a goal of 1.1.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int REPEATS = 5;  // calls a slice, about 20 ms
constexpr int SLICES = 8;

// Seconds for REPEATS calls of `f`: one slice of a round.
template <class F>
std::function<double()> repeated(F f) {
    return [f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < REPEATS; ++i) f();
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "opencv_bench", 2);
    cv::setNumThreads(1);  // both sides single-threaded so the ratio is not scheduling noise
    benchsupport::pinToLastCpu();
    const int w = 1920, h = 1080;
    cv::Mat bgr(h, w, CV_8UC3);
    cv::randu(bgr, 0, 256);

    tavk::ImgFrame frame;
    frame.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
    const cv::Mat nv12(h * 3 / 2, w, CV_8UC1, frame.getData().data());

    double sink = 0;
    bench.interleavedCost("ImgFrame::getCvFrame NV12 1080p", "cv::cvtColor YUV2BGR_NV12", SLICES,
                          repeated([&] { sink += frame.getCvFrame().data[7]; }), repeated([&] {
                              cv::Mat out;
                              cv::cvtColor(nv12, out, cv::COLOR_YUV2BGR_NV12);
                              sink += out.data[7];
                          }),
                          benchsupport::atMost(1.1));
    tavk::ImgFrame target;
    bench.interleavedCost("ImgFrame::setCvFrame NV12 1080p", "cv::cvtColor BGR2YUV_I420", SLICES, repeated([&] {
                              target.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
                              sink += target.getData()[7];
                          }),
                          repeated([&] {
                              cv::Mat out;
                              cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
                              sink += out.data[7];
                          }),
                          benchsupport::atMost(1.1));
    bench.note("checksum %.0f", sink);
    return bench.finish();
}
