#pragma once

#include "core/InternalApi.hpp"
// Distance of a marker of known size from its detection in normalised camera coordinates.

#include <optional>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "vrnf/Markers.hpp"

namespace vrnf {

/// Length of the translation of the square marker's pose (IPPE on the four corners).
VRNF_INTERNAL_API std::optional<double> arucoDistanceFromSize(const MarkerDetection& detection, double markerSize);

/// Normalised algebraic conic through at least five points, with a non-positive determinant.
VRNF_INTERNAL_API std::optional<cv::Matx33d> fitConic(const std::vector<cv::Point_<double>>& points);

/// Distance from the camera centre to the centre of a circle of `radius` seen as `conic`, along
/// the ray through the projected centre `centre` (homogeneous).
VRNF_INTERNAL_API std::optional<double> circleDistanceFromConic(const cv::Matx33d& conic, const cv::Vec3d& centre, double radius);

}  // namespace vrnf
