#pragma once

#include "core/InternalApi.hpp"
// The ArUco path of marker detection: OpenCV's detection, then a correction that puts the
// measured black border where the dictionary puts it.

#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "vrnf/Markers.hpp"

namespace vrnf {

/// Markers of the dictionary in the 8-bit grey image, with centres and corrected corners.
/// Throws std::invalid_argument for an unsupported dictionary.
VRNF_INTERNAL_API std::vector<MarkerDetection> detectArucoMarkers(const cv::Mat& grey, ArucoDictionary dictionary);

/// Moves the four corners so that the black border, measured in a canonical view, sits on its
/// cell; leaves them as they are when the border cannot be measured or the scale is implausible.
VRNF_INTERNAL_API void refineArucoCorners(const cv::Mat& grey, std::vector<cv::Point2f>& corners, int cellsPerSide);

/// Centre of the black border in cells from the marker's outer edge (0.5 when exact), the
/// median over the bright interior cells next to the border on all four sides; empty with
/// fewer than two measurements. `canonical` is the marker warped to `pixelsPerCell` per cell
/// with a margin of one cell.
VRNF_INTERNAL_API std::optional<double> measureArucoBorder(const cv::Mat& canonical, int cellsPerSide, int pixelsPerCell);

}  // namespace vrnf
