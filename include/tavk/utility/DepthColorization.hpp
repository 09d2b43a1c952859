#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace cv {
class Mat;
}  // namespace cv

namespace tavk::utility {

/// Colour-maps a single-channel depth image for viewing: depths from `lower` to `upper` (in the
/// image's own unit) are spread over the 256 entries of the OpenCV colour map `colorMap` (a
/// cv::ColormapTypes value such as cv::COLORMAP_JET), linearly or on a logarithmic scale. Pixels
/// without a valid depth (≤ 0, NaN, infinite) are black. `lower` ≥ `upper` asks for the 3rd and
/// 95th percentiles of the valid depths. Never throws for image content: an image that cannot be
/// coloured (several channels, no usable range, an OpenCV error) gives a black image of its size.
/// Returns CV_8UC3 BGR; include <opencv2/core.hpp> to call it.
TAVK_API cv::Mat colorizeDepthFrame(const cv::Mat& depth, float lower, float upper, int colorMap, bool logScale);

/// The same on a frame: the result is a BGR888i frame carrying the metadata of `depth`. A frame
/// that cannot be read gives a black BGR888i frame of its size without its metadata (an empty
/// default frame when its width or height is 0).
TAVK_API ImgFrame colorizeDepthFrame(const ImgFrame& depth, float lower, float upper, int colorMap, bool logScale);

}  // namespace tavk::utility
