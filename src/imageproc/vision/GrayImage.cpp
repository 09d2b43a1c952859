/*
 * Picks the grey image by frame type: types that begin with a luma plane yield a window onto the
 * payload without copying pixels, and colour types go through a conversion. hasGrayImage uses the
 * same two type tests as grayImageOf, so both accept the same types.
 */
#include "imageproc/vision/GrayImage.hpp"

#include <fmt/format.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace tavk::impl {

namespace {

bool isLumaFirst(ImgFrame::Type type) {
    using T = ImgFrame::Type;
    return type == T::GRAY8 || type == T::RAW8 || type == T::NV12 || type == T::NV21 || type == T::YUV420p;
}

bool isColour(ImgFrame::Type type) {
    using T = ImgFrame::Type;
    return type == T::BGR888i || type == T::RGB888i || type == T::BGR888p || type == T::RGB888p;
}

}  // namespace

bool hasGrayImage(ImgFrame::Type type) {
    return isLumaFirst(type) || isColour(type);
}

cv::Mat grayImageOf(const ImgFrame& frame) {
    const auto type = frame.getType();
    if (isLumaFirst(type)) {
        // The luma plane leads the payload; the chroma rows after it are not part of the image.
        const cv::Mat view = frame.getFrame(false);
        const int rows = static_cast<int>(frame.getHeight());
        if (view.rows < rows || view.type() != CV_8UC1)
            throw std::runtime_error(fmt::format("Frame of type {} has no luma plane", ImgFrame::typeToString(type)));
        // Cuts chroma rows and surplus columns away: a 640x480 frame whose view has 720 rows keeps
        // rows 0 to 479.
        return view.rowRange(0, rows).colRange(0, static_cast<int>(frame.getWidth()));
    }
    if (isColour(type)) {
        cv::Mat gray;
        // One BGR code serves the RGB types too, which relies on getCvFrame delivering BGR order.
        cv::cvtColor(frame.getCvFrame(), gray, cv::COLOR_BGR2GRAY);
        return gray;
    }
    throw std::runtime_error(fmt::format("Frames of type {} are not supported", ImgFrame::typeToString(type)));
}

}  // namespace tavk::impl
