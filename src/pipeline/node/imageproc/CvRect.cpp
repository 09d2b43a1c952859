#include "tavk/pipeline/node/CvRect.hpp"

#include <opencv2/core.hpp>
#include <stdexcept>

namespace tavk::node {

cv::Rect_<int> toCvRect(const Rect& rect) {
    if (rect.isNormalized()) throw std::runtime_error("tavk::Rect must not be normalized in conversion to cv::Rect");
    return {static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
            static_cast<int>(rect.height)};
}

Rect fromCvRect(const cv::Rect_<int>& rect) {
    return Rect(static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                static_cast<float>(rect.height));
}

}  // namespace tavk::node
