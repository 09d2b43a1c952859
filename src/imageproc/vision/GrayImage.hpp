#pragma once

#include "utility/InternalApi.hpp"
// The single-channel 8-bit image the marker and edge nodes work on.

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl {

/// Whether grayImageOf accepts frames of this type.
TAVK_INTERNAL_API bool hasGrayImage(ImgFrame::Type type);

/// The frame's luma (GRAY8, RAW8 and the YUV types: a view of the first plane, valid while the
/// payload lives) or the grey conversion of a colour frame (a new matrix). Throws
/// std::runtime_error for other types and for payloads too small for their layout.
TAVK_INTERNAL_API cv::Mat grayImageOf(const ImgFrame& frame);

}  // namespace tavk::impl
