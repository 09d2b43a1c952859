#pragma once
// Expected camera frames: the emulated cameras' scene rendered through a frame's own
// intrinsics, as OpenCV BGR images, and the PSNR of a received frame against it.

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/emulator/Scene.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace testsupport {

/// The scene at time `timeS` seen through intrinsics `k` at `width` x `height`, as BGR.
inline cv::Mat expectedBgr(const tavk::emulator::Scene& scene, const tavk::emulator::Intrinsics& k, int width,
                           int height, double timeS, int brightness = 0) {
    const auto bytes = scene.renderBgr(k, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), timeS,
                                       brightness);
    return cv::Mat(height, width, CV_8UC3, const_cast<std::uint8_t*>(bytes.data())).clone();
}

/// A received frame as BGR, converted by OpenCV from its own layout; empty for other types.
inline cv::Mat frameAsBgr(const tavk::ImgFrame& frame) {
    const int w = static_cast<int>(frame.getWidth()), h = static_cast<int>(frame.getHeight());
    auto* data = const_cast<std::uint8_t*>(frame.getData().data());
    cv::Mat bgr;
    switch (frame.getType()) {
        case tavk::ImgFrame::Type::NV12:
            cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, data), bgr, cv::COLOR_YUV2BGR_NV12);
            break;
        case tavk::ImgFrame::Type::BGR888i:
            bgr = cv::Mat(h, w, CV_8UC3, data).clone();
            break;
        case tavk::ImgFrame::Type::RGB888i:
            cv::cvtColor(cv::Mat(h, w, CV_8UC3, data), bgr, cv::COLOR_RGB2BGR);
            break;
        case tavk::ImgFrame::Type::BGR888p:
        case tavk::ImgFrame::Type::RGB888p: {
            std::vector<cv::Mat> planes;
            for (int i = 0; i < 3; ++i) planes.emplace_back(h, w, CV_8UC1, data + static_cast<std::size_t>(i) * w * h);
            if (frame.getType() == tavk::ImgFrame::Type::RGB888p) std::swap(planes[0], planes[2]);
            cv::merge(planes, bgr);
            break;
        }
        case tavk::ImgFrame::Type::GRAY8:
        case tavk::ImgFrame::Type::RAW8:
            cv::cvtColor(cv::Mat(h, w, CV_8UC1, data), bgr, cv::COLOR_GRAY2BGR);
            break;
        default:
            break;
    }
    return bgr;
}

/// The intrinsics a frame's transformation gives its own image.
inline tavk::emulator::Intrinsics intrinsicsOf(const tavk::ImgFrame& frame) {
    const auto m = frame.transformation.getIntrinsicMatrix();
    return {m[0][0], m[1][1], m[0][2], m[1][2]};
}

}  // namespace testsupport
