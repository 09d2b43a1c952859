#pragma once

#include "core/InternalApi.hpp"
// Ellipse tools of the ring decoder: robust fits, ray intersections and the projected centre
// of two concentric circles.

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>
#include <opencv2/core/matx.hpp>

namespace vrnf {

struct VRNF_INTERNAL_API EllipseFit {
    cv::RotatedRect ellipse;
    bool valid = false;
    /// One flag per input point.
    std::vector<bool> inliers;
};

/// Direct ellipse fits, re-run on the points within `threshold` pixels of the last fit (at
/// most three fits).
VRNF_INTERNAL_API EllipseFit fitEllipseRobust(const std::vector<cv::Point2f>& points, double threshold);

/// Distance from `origin` along direction `angle` (radians) to the far intersection with the
/// ellipse; empty when the ray misses it or the intersection lies behind the origin.
VRNF_INTERNAL_API std::optional<double> rayEllipseDistance(const cv::RotatedRect& ellipse, const cv::Point2d& origin, double angle);

/// The conic of the ellipse: x^T C x = 0 on the curve, negative inside.
VRNF_INTERNAL_API cv::Matx33d ellipseToConic(const cv::RotatedRect& ellipse);

/// Image of the common centre of two concentric circles seen as these ellipses.
VRNF_INTERNAL_API std::optional<cv::Point2d> concentricCenter(const cv::RotatedRect& outer, const cv::RotatedRect& inner);

/// 24 points evenly spaced in the ellipse's parameter.
VRNF_INTERNAL_API std::vector<cv::Point2d> sampleEllipse(const cv::RotatedRect& ellipse);

}  // namespace vrnf
