// A crop + resize + NV12 -> BGR888i operation set on 1920 x 1080 frames through the ImageManip
// engine (built once, applied per frame) next to the same work done by OpenCV calls alone:
// warpAffine of the luma and chroma planes with the composed matrix, then cvtColor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/Rules.hpp"
#include "imageproc/ImageManipOperations.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "imagemanip_bench", 1);
    cv::setNumThreads(1);  // both sides on one thread
    tavk::ImageManipConfig config;
    config.addCrop(100, 60, 1280, 720)
        .setOutputSize(640, 360, tavk::ImageManipConfig::ResizeMode::STRETCH)
        .setFrameType(Type::BGR888i);

    const auto specs = tavk::impl::getDstFrameSpecs(W, H, Type::NV12);
    auto input =
        std::make_shared<tavk::impl::_ImageManipMemory>(tavk::impl::getAlignedOutputFrameSize(Type::NV12, W, H));
    cv::Mat bytes(1, static_cast<int>(input->getMaxSize()), CV_8UC1, input->getData().data());
    cv::randu(bytes, 0, 256);

    tavk::impl::ImageManipOperationsH engine(tavk::ImageManipProperties(), nullptr);
    engine.build(config.base, config.outputFrameType, specs, Type::NV12);
    auto output = std::make_shared<tavk::impl::_ImageManipMemory>(engine.getOutputSize());
    const auto engineSide = repeated([&] {
        engine.build(config.base, config.outputFrameType, specs, Type::NV12);  // the per-frame cache check
        engine.apply(input, output);
    });

    // OpenCV alone on the same planes with the engine's matrix.
    const auto& m = engine.getMatrix();
    const cv::Mat luma(H, W, CV_8UC1, input->getData().data() + specs.p1Offset, specs.p1Stride);
    const cv::Mat chroma(H / 2, W / 2, CV_8UC2, input->getData().data() + specs.p2Offset, specs.p2Stride);
    const cv::Mat affine = (cv::Mat_<float>(2, 3) << m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2]);
    const cv::Mat halfAffine = (cv::Mat_<float>(2, 3) << m[0][0], m[0][1], m[0][2] / 2, m[1][0], m[1][1], m[1][2] / 2);
    const int ow = static_cast<int>(engine.getOutputWidth()), oh = static_cast<int>(engine.getOutputHeight());
    cv::Mat nv12(oh * 3 / 2, ow, CV_8UC1), bgr;
    cv::Mat y = nv12(cv::Rect(0, 0, ow, oh));
    cv::Mat uv(oh / 2, ow / 2, CV_8UC2, nv12.ptr(oh));
    const auto openCvSide = repeated([&] {
        cv::warpAffine(luma, y, affine, y.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpAffine(chroma, uv, halfAffine, uv.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    });
    bench.cost("ImageManip crop + resize + NV12 -> BGR888i 1080p", "warpAffine of both planes + cvtColor", engineSide,
               openCvSide, benchsupport::atMost(1.2));
    return bench.finish();
}
