#pragma once

#include "core/InternalApi.hpp"
// The ring marker detector: candidate search, radial verification, refinement and decoding.

#include <map>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "vrnf/Markers.hpp"

namespace vrnf {

/// Minimum enclosing circle of a hole contour (the inner edge of a band, about 0.62 R).
struct VRNF_INTERNAL_API RingCandidate {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
};

/// The band seen around a candidate: median outer-edge radius and the radius per ray (0-71).
struct VRNF_INTERNAL_API RingEvidence {
    double radius = 0.0;
    std::map<int, double> rayRadii;
};

struct VRNF_INTERNAL_API RingDetection {
    MarkerDetection detection;
    /// Mean semi-axis of the outer ellipse.
    double radius = 0.0;
    /// 0 to 1.
    double score = 0.0;
};

/// Every decoded ring marker in the 8-bit grey image, best score first, duplicates removed.
VRNF_INTERNAL_API std::vector<MarkerDetection> detectRingMarkers(const cv::Mat& grey, double minRadiusPx);

/// Adaptive-threshold block sizes for an image of this size, ascending, without repeats.
VRNF_INTERNAL_API std::vector<int> ringThresholdWindows(int rows, int cols);

/// Looks for the outer black band around a hole of `radius` at (x, y) of the CV_32F image.
VRNF_INTERNAL_API std::optional<RingEvidence> verifyRingCandidate(const cv::Mat& image, double x, double y, double radius,
                                                double minRadiusPx);

/// Fits the band's edges, reads orientation and id, and scores the reading; empty when any
/// test fails.
VRNF_INTERNAL_API std::optional<RingDetection> refineAndDecodeRing(const cv::Mat& image, double x, double y, double radius,
                                                 const std::map<int, double>& rayRadii);

/// Blurred radial intensity (1 white, 0 black) of a ring marker at the normalised radii;
/// ringInner = ringOuter = 0 models the band alone.
VRNF_INTERNAL_API std::vector<double> ringProfileModel(double ringInner, double ringOuter, const std::vector<double>& radii,
                                     double sigma);

/// Confidence of a decoding from the contrast and the best and second-best profile errors.
VRNF_INTERNAL_API double ringDecodingScore(double contrast, double bestError, double secondError);

}  // namespace vrnf
