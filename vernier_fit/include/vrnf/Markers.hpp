#pragma once

#include "vrnf/Export.hpp"
// Calibration markers: ArUco/AprilTag markers of OpenCV's predefined dictionaries and the
// library's own circular ring markers (ids 0 to 5).

#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "vrnf/ArucoDictionary.hpp"
#include "vrnf/ImageData.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

/// The kinds of calibration marker the library detects.
enum class MarkerType : int32_t {
    ARUCO = 0,    ///< square marker of an OpenCV predefined ArUco or AprilTag dictionary
    NORVANE = 1,  ///< the circular ring marker
};

/// What to look for.
struct VRNF_API MarkerSpec {
    MarkerType type = MarkerType::ARUCO;  ///< the kind of marker
    /// Used for ARUCO only.
    ArucoDictionary dictionary = ArucoDictionary::DICT_4X4_50;
    /// Smallest outer ring radius in pixels that the ring detector accepts; NORVANE only.
    double minRadiusPx = 6.0;
};

/// One detected marker, in image pixels (pixel centres at integer positions) as detectMarkers
/// gives it; markerDistanceFromSize expects the same fields in normalised camera coordinates.
struct VRNF_API MarkerDetection {
    /// Dictionary id (ARUCO) or ring id 0-5 (NORVANE).
    int32_t id = -1;
    /// ARUCO: intersection of the diagonals; NORVANE: projected centre of the rings.
    cv::Point_<double> center;
    /// ARUCO: top-left, top-right, bottom-right, bottom-left of the marker, border-corrected.
    /// NORVANE: four points on the outer edge, towards the notch first, then 90 degrees apart.
    std::vector<cv::Point_<double>> corners;
    /// NORVANE: 24 points on the outer edge of the black band (radius R); empty for ARUCO.
    std::vector<cv::Point_<double>> outerEdge;
    /// NORVANE: 24 points on the inner edge of the black band (0.62 R); empty for ARUCO.
    std::vector<cv::Point_<double>> innerEdge;
};

/// Every marker of the kind the MarkerSpec names, found in the image. Code 0xEE000 for an
/// invalid image, 0xEE001 for an unsupported marker type (both with an empty vector); throws
/// std::invalid_argument for an unsupported dictionary. Re-entrant.
VRNF_API Result<std::vector<MarkerDetection>> detectMarkers(const ImageData& image, const MarkerSpec& spec);

/// Distance from the camera centre to the marker centre for a detection in normalised camera
/// coordinates; `markerSize` is the ArUco side or the ring's outer diameter, in the unit of the
/// result. Empty on any failure.
VRNF_API std::optional<double> markerDistanceFromSize(MarkerType type, const MarkerDetection& detection, double markerSize);

/// Ring marker `id` (0-5) with outer band radius `radiusPx`, as a grey image for printing.
/// Throws std::out_of_range for an unknown id, std::invalid_argument for a radius that is not
/// positive and finite, a supersample below 1, or an image or supersample beyond the caps.
VRNF_API ImageData drawNorvaneMarker(int id, double radiusPx, bool wideMargin, int supersample);

}  // namespace vrnf
