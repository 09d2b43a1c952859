#pragma once

#include "core/InternalApi.hpp"
// One-dimensional signal tools of the ring detector: intensity profiles along rays from a
// centre, their edges, and robust averages.

#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vrnf {

/// Intensities sampled along a ray: positions (pixels from the origin) and values.
struct VRNF_INTERNAL_API RadialProfile {
    std::vector<double> positions;
    std::vector<double> values;
};

/// One intensity edge along a profile.
struct VRNF_INTERNAL_API ProfileEdge {
    double position = 0.0;  ///< pixels along the ray, sub-sample accurate
    double polarity = 0.0;  ///< +1 rising outward, -1 falling
    double strength = 0.0;  ///< magnitude of the smoothed derivative, intensity per pixel
};

/// trunc(length / step) + 1 bilinear samples of the CV_32F image from (x, y) at `angle`
/// radians; samples that leave the image read its border pixels.
VRNF_INTERNAL_API RadialProfile sampleRadialProfile(const cv::Mat& image, double x, double y, double angle, double length,
                                  double step);

/// Local maxima of the absolute derivative above 0.001, in position order, after Gaussian
/// smoothing of `smoothing` pixels when that spans at least two samples.
VRNF_INTERNAL_API std::vector<ProfileEdge> findProfileEdges(const RadialProfile& profile, double smoothing, double step);

/// Gaussian smoothing with `sigma` in samples; indices outside reflect without repeating the edge.
VRNF_INTERNAL_API std::vector<double> smoothGaussian1d(const std::vector<double>& values, double sigma);

/// The strongest edge inside [lowest, highest] with exactly `polarity` and at least `fraction`
/// of the strongest edge of the whole list; the earlier one on equal strength.
VRNF_INTERNAL_API std::optional<ProfileEdge> selectEdge(const std::vector<ProfileEdge>& edges, double lowest, double highest,
                                      double polarity, double fraction);

/// Mean of the values; NaN for an empty vector.
VRNF_INTERNAL_API double meanOf(const std::vector<double>& values);
/// Median of the values that are not NaN (mean of the two middle ones for an even count);
/// NaN when none is left.
VRNF_INTERNAL_API double medianOf(const std::vector<double>& values);

}  // namespace vrnf
