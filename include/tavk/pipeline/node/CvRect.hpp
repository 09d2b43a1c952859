#pragma once

#include "tavk/utility/Export.hpp"
// Rectangles between the library's form and OpenCV's integer form. Include
// <opencv2/core.hpp> to call these.

#include "tavk/common/Rect.hpp"

namespace cv {
template <typename T>
class Rect_;
}  // namespace cv

namespace tavk::node {

/// x, y, width and height truncated toward zero. Throws std::runtime_error for a rectangle
/// that counts as normalized.
TAVK_API cv::Rect_<int> toCvRect(const Rect& rect);
/// The four values as floats, neither normalization flag set.
TAVK_API Rect fromCvRect(const cv::Rect_<int>& rect);

}  // namespace tavk::node
