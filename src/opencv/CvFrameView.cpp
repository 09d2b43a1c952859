/*
 * Picks the cheapest matrix for a frame: the types that getCvFrame would merely copy come back as
 * a header over the frame's own payload, so that matrix must not outlive the payload.
 */
#include "tavk/utility/CvFrameView.hpp"

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::utility {

cv::Mat getCvFrameView(const ImgFrame& frame) {
    using T = ImgFrame::Type;
    switch (frame.getType()) {
        case T::RGB161616:
        case T::BGR888i:
        case T::RAW16:
        case T::RAW14:
        case T::RAW12:
        case T::RAW10:
        case T::RAW8:
        case T::BGRF16F16F16i:
        case T::GRAY8:
        case T::GRAYF16:
        case T::RAW32:
            return frame.getFrame(false);
        default:
            return frame.getCvFrame();
    }
}

}  // namespace tavk::utility
