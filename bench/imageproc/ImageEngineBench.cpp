// The host image engine's stages on 1920 x 1080 frames next to the OpenCV function alone on
// the same pixels: NV12 -> BGR888i, BGR888i -> NV12 (OpenCV's nearest road is BGR -> I420) and
// a rotation warp of BGR888i.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imageproc/ColorChange.hpp"
#include "imageproc/Warp.hpp"

using Clock = std::chrono::steady_clock;
using Type = tavk::ImgFrame::Type;

namespace {

constexpr int W = 1920, H = 1080, ROUNDS = 30;

// The fastest of several rounds: the least disturbed by other work on a shared machine.
template <class F>
double millisecondsPerRound(F&& f) {
    f();  // warm up
    double best = 1e30;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

std::shared_ptr<tavk::impl::_ImageManipMemory> filled(std::size_t size) {
    auto memory = std::make_shared<tavk::impl::_ImageManipMemory>(size);
    cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, memory->getData().data());
    cv::randu(bytes, 0, 256);
    return memory;
}

void report(const char* name, double engineMs, double openCvMs) {
    std::printf("%-28s engine %8.3f ms   OpenCV alone %8.3f ms   ratio %.2f\n", name, engineMs, openCvMs,
                engineMs / openCvMs);
}

}  // namespace

int main() {
    const auto nv12Specs = tavk::impl::getDstFrameSpecs(W, H, Type::NV12);
    const auto bgrSpecs = tavk::impl::getDstFrameSpecs(W, H, Type::BGR888i);
    const auto nv12 = filled(tavk::impl::getAlignedOutputFrameSize(Type::NV12, W, H));
    const auto bgr = filled(tavk::impl::getAlignedOutputFrameSize(Type::BGR888i, W, H));
    auto out =
        std::make_shared<tavk::impl::_ImageManipMemory>(tavk::impl::getAlignedOutputFrameSize(Type::BGR888i, W, H));

    // OpenCV headers over the same bytes (contiguous NV12 rows: the stride equals the width).
    const cv::Mat nv12Mat(H * 3 / 2, W, CV_8UC1, nv12->getData().data());
    const cv::Mat bgrMat(H, W, CV_8UC3, bgr->getData().data());
    cv::Mat cvOut;

    tavk::impl::ColorChangeH toBgr;
    toBgr.build(nv12Specs, bgrSpecs, Type::NV12, Type::BGR888i);
    report("NV12 -> BGR888i", millisecondsPerRound([&] { toBgr.apply(nv12, out); }),
           millisecondsPerRound([&] { cv::cvtColor(nv12Mat, cvOut, cv::COLOR_YUV2BGR_NV12); }));

    tavk::impl::ColorChangeH toNv12;
    toNv12.build(bgrSpecs, nv12Specs, Type::BGR888i, Type::NV12);
    report("BGR888i -> NV12 (vs I420)", millisecondsPerRound([&] { toNv12.apply(bgr, out); }),
           millisecondsPerRound([&] { cv::cvtColor(bgrMat, cvOut, cv::COLOR_BGR2YUV_I420); }));

    const float a = 15.0f * 3.1415927f / 180.0f, c = std::cos(a), s = std::sin(a);
    const tavk::matrix::Matrix3x3 rotation{
        {{c, -s, W / 2.0f - c * W / 2.0f + s * H / 2.0f}, {s, c, H / 2.0f - s * W / 2.0f - c * H / 2.0f}, {0, 0, 1}}};
    tavk::impl::WarpH warp;
    warp.build(bgrSpecs, bgrSpecs, Type::BGR888i, rotation, {});
    warp.setBackgroundColor(0, 0, 0);
    const cv::Mat affine = (cv::Mat_<float>(2, 3) << rotation[0][0], rotation[0][1], rotation[0][2], rotation[1][0],
                            rotation[1][1], rotation[1][2]);
    report("rotation warp BGR888i", millisecondsPerRound([&] { warp.apply(bgr, out); }), millisecondsPerRound([&] {
               cv::warpAffine(bgrMat, cvOut, affine, cv::Size(W, H), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
           }));
    return 0;
}
