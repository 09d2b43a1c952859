#pragma once

#include "tavk/utility/Export.hpp"
// An ImgFrame as an OpenCV image for host nodes that write or measure pixels. Include
// <opencv2/core.hpp> to call it.

namespace cv {
class Mat;
}  // namespace cv

namespace tavk {
class ImgFrame;
}  // namespace tavk

namespace tavk::utility {

/// Single-plane frames (GRAY8, BGR888i, RAW8 to RAW16, RAW32, RGB161616, GRAYF16,
/// BGRF16F16F16i) as a view over the payload, valid while the frame lives; every other type
/// converted to a new BGR image.
TAVK_API cv::Mat getCvFrameView(const ImgFrame& frame);

}  // namespace tavk::utility
