#pragma once

#include "utility/InternalApi.hpp"
// Exposure gains of a fixed panorama applied per frame. The block compensator's own apply
// resizes its gain grid to the image and multiplies through a three-channel copy of it on
// every call; a fixed panorama's gains never change, so the grid is resized once and each
// frame's pixels are scaled on their way to the blender's 16-bit input, in one pass.

#include <opencv2/core.hpp>

namespace tavk::utilities::stitching {

/// The compensator's gain grid (CV_32FC1) at `size`, as its apply resizes it (bilinear); empty
/// for a grid of another type, which the caller leaves to the compensator.
TAVK_INTERNAL_API cv::Mat gainsAtSize(const cv::Mat& grid, cv::Size size);

/// `out` (CV_16SC3, the image's size) = each channel of `image` (CV_8UC3) times its pixel's gain
/// in single precision, rounded to nearest (ties to even) and saturated to 0..255: the bytes of
/// the compensator's apply followed by a conversion to CV_16S. `gains` is CV_32FC1 of the
/// image's size.
TAVK_INTERNAL_API void applyGainsToSigned(const cv::Mat& image, const cv::Mat& gains, cv::Mat& out);

}  // namespace tavk::utilities::stitching
