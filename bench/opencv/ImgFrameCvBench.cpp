// NV12 frames at 1920 × 1080: ImgFrame::getCvFrame and setCvFrame next to bare OpenCV doing the
// same job on the same buffers, in rounds of the same run. A round is forty interleaved slices of
// one call of each side, on one fixed CPU: with twenty calls of one side and then twenty of the
// other on a thread free to move, a preemption or a move to a core with cold caches fell on one
// side only and swung the rounds from 0.86 to 1.34 around a goal of 1.1. A call's cost drifts
// with the machine's memory traffic (1.1 to 2 ms, for tens of milliseconds at a time, alike on
// both sides): slices of five calls still caught a drift on one side, from 0.87 to 1.11.
//
// OpenCV has no BGR to NV12 conversion, so the setCvFrame baseline is what a user writes by hand
// for an NV12 frame: cv::cvtColor to I420 into a fresh buffer, the planar chroma half copied
// aside, and cv::merge interleaving it back as NV12's chroma plane. Like the frame, which holds
// its last payload while it makes the next, it keeps its last result. Its bytes are checked
// against the frame's before timing. (The baseline once stopped at I420, without the interleave.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Pinning.hpp"
#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int REPEATS = 1;  // calls a slice, about 1.2 ms
constexpr int SLICES = 40;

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
    // The baseline's last NV12 result, and the chroma planes it copies aside (allocated once).
    cv::Mat nv12ByHand;
    std::vector<std::uint8_t> planarChroma(static_cast<std::size_t>(w) * h / 2);
    const auto toNv12ByHand = [&] {
        cv::Mat next;
        cv::cvtColor(bgr, next, cv::COLOR_BGR2YUV_I420);
        std::memcpy(planarChroma.data(), next.ptr(h), planarChroma.size());
        const cv::Mat u(h / 2, w / 2, CV_8UC1, planarChroma.data());
        const cv::Mat v(h / 2, w / 2, CV_8UC1, planarChroma.data() + planarChroma.size() / 2);
        cv::Mat uv(h / 2, w / 2, CV_8UC2, next.ptr(h));
        cv::merge(std::vector<cv::Mat>{u, v}, uv);
        nv12ByHand = next;
    };
    tavk::ImgFrame target;
    target.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
    toNv12ByHand();
    const bool sameBytes = target.getData().size() == nv12ByHand.total() &&
                           std::equal(target.getData().begin(), target.getData().end(), nv12ByHand.data);
    bench.note("setCvFrame NV12 bytes %s the baseline's", sameBytes ? "equal" : "DIFFER from");
    bench.interleavedCost("ImgFrame::setCvFrame NV12 1080p", "cv::cvtColor BGR2YUV_I420 + cv::merge into NV12", SLICES,
                          repeated([&] {
                              target.setCvFrame(bgr, tavk::ImgFrame::Type::NV12);
                              sink += target.getData()[7];
                          }),
                          repeated([&] {
                              toNv12ByHand();
                              sink += nv12ByHand.data[7];
                          }),
                          benchsupport::atMost(1.1));
    bench.note("checksum %.0f", sink);
    return bench.finish();
}
