#pragma once

#include "utility/InternalApi.hpp"
// The stitching module's warpers, seam finders and blenders, chosen by our own settings. Every
// stitcher takes its components from here, so one setting always means one component.

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/warpers.hpp>

#include "tavk/common/CameraModel.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace tavk::utilities::stitching {

/// Perspective, Equirectangular and Cylindrical only; std::invalid_argument otherwise.
TAVK_INTERNAL_API cv::Ptr<cv::WarperCreator> createWarper(CameraModel model);
/// Values outside the enumeration fall back to graph cut with colour cost.
TAVK_INTERNAL_API cv::Ptr<cv::detail::SeamFinder> createSeamFinder(StitchingProperties::SeamFinder seamFinder);
/// Multi-band blending with bands for the canvas size; no blending for very small canvases.
TAVK_INTERNAL_API cv::Ptr<cv::detail::Blender> createBlender(const cv::Size& canvas);

/// The largest canvas any stitcher allocates, in pixels. A near-degenerate registration can ask
/// for gigabytes; such a canvas is refused before anything is allocated.
constexpr double MAX_CANVAS_AREA = 100e6;

/// Whether a rectangle is empty by OpenCV's rule (width or height below 1).
inline bool isEmptyRect(const cv::Rect& r) {
    return r.width <= 0 || r.height <= 0;
}
/// The bounding rectangle of both, where an empty rectangle adds nothing.
inline cv::Rect unite(const cv::Rect& a, const cv::Rect& b) {
    if (isEmptyRect(a)) return b;
    if (isEmptyRect(b)) return a;
    return a | b;
}

}  // namespace tavk::utilities::stitching
