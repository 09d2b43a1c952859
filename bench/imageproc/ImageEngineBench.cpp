// The host image engine's stages on 1920 x 1080 frames next to the OpenCV function alone on
// the same pixels: NV12 -> BGR888i, BGR888i -> NV12 (OpenCV's nearest road is BGR -> I420) and
// a rotation warp of BGR888i.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Rules.hpp"
#include "imageproc/ColorChange.hpp"
#include "imageproc/Warp.hpp"

using Clock = std::chrono::steady_clock;
using Type = tavk::ImgFrame::Type;

namespace {

constexpr int W = 1920, H = 1080, ROUNDS = 30;

// Seconds for ROUNDS applications of `f`: one side of a paired round.
template <class F>
std::function<double()> repeated(F f) {
    return [f] {
        return benchsupport::timed([&] {
            for (int i = 0; i < ROUNDS; ++i) f();
        });
    };
}

std::shared_ptr<tavk::impl::_ImageManipMemory> filled(std::size_t size) {
    auto memory = std::make_shared<tavk::impl::_ImageManipMemory>(size);
    cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, memory->getData().data());
    cv::randu(bytes, 0, 256);
    return memory;
}


}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "imageproc_bench", 3);
    cv::setNumThreads(1);  // both sides on one thread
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
    bench.cost("image engine NV12 -> BGR888i 1080p", "cv::cvtColor alone", repeated([&] { toBgr.apply(nv12, out); }),
               repeated([&] { cv::cvtColor(nv12Mat, cvOut, cv::COLOR_YUV2BGR_NV12); }), benchsupport::atMost(1.2));

    tavk::impl::ColorChangeH toNv12;
    toNv12.build(bgrSpecs, nv12Specs, Type::BGR888i, Type::NV12);
    bench.cost("image engine BGR888i -> NV12 1080p", "cv::cvtColor to I420 alone",
               repeated([&] { toNv12.apply(bgr, out); }),
               repeated([&] { cv::cvtColor(bgrMat, cvOut, cv::COLOR_BGR2YUV_I420); }), benchsupport::atMost(1.2));

    const float a = 15.0f * 3.1415927f / 180.0f, c = std::cos(a), s = std::sin(a);
    const tavk::matrix::Matrix3x3 rotation{
        {{c, -s, W / 2.0f - c * W / 2.0f + s * H / 2.0f}, {s, c, H / 2.0f - s * W / 2.0f - c * H / 2.0f}, {0, 0, 1}}};
    tavk::impl::WarpH warp;
    warp.build(bgrSpecs, bgrSpecs, Type::BGR888i, rotation, {});
    warp.setBackgroundColor(0, 0, 0);
    const cv::Mat affine = (cv::Mat_<float>(2, 3) << rotation[0][0], rotation[0][1], rotation[0][2], rotation[1][0],
                            rotation[1][1], rotation[1][2]);
    bench.cost(
        "image engine rotation warp BGR888i 1080p", "cv::warpAffine alone", repeated([&] { warp.apply(bgr, out); }),
        repeated([&] { cv::warpAffine(bgrMat, cvOut, affine, cv::Size(W, H), cv::INTER_LINEAR, cv::BORDER_CONSTANT); }),
        benchsupport::atMost(1.2));
    return bench.finish();
}
