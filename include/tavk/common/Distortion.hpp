#pragma once

#include "tavk/utility/Export.hpp"
// Lens distortion of the camera models, on normalised image points (x, y, 1) and rays.
// Perspective coefficients follow OpenCV's order: k1 k2 p1 p2 k3 k4 k5 k6 s1 s2 s3 s4 tx ty
// (missing trailing entries count as 0, entries after the fourteenth are ignored); Fisheye uses
// k1 k2 k3 k4. These are free functions outside the library namespace.

#include <array>
#include <vector>

#include "tavk/common/CameraModel.hpp"

namespace tavk {
class ImgTransformation;
struct Point2f;
}  // namespace tavk

using DistortionPoint = std::array<float, 3>;
using TiltMatrix = std::array<std::array<float, 3>, 3>;

/// True when any coefficient has a magnitude above 0 (NaN does not count).
TAVK_API bool hasNonZeroDistortion(const std::vector<float>& coefficients);

/// Distorts a normalised point (divided by its third component first when there is distortion).
/// Throws std::invalid_argument for models without a pinhole projection or RadialDivision
/// coefficients, std::runtime_error for a third component near 0.
TAVK_API DistortionPoint distortPoint(const DistortionPoint& point, tavk::CameraModel model,
                             const std::vector<float>& coefficients);
/// Inverse of distortPoint (iterative); same refusals, never fails on convergence.
TAVK_API DistortionPoint undistortPoint(const DistortionPoint& point, tavk::CameraModel model,
                               const std::vector<float>& coefficients);

TAVK_API DistortionPoint distortPerspective(const DistortionPoint& point, const std::vector<float>& coefficients);
TAVK_API DistortionPoint undistortPerspective(const DistortionPoint& point, const std::vector<float>& coefficients);
TAVK_API DistortionPoint undistortFisheye(const DistortionPoint& point, const std::vector<float>& coefficients);
TAVK_API DistortionPoint applyTilt(float x, float y, float tauX, float tauY);
TAVK_API TiltMatrix tiltMatrix(float tauX, float tauY);

/// The ray (source camera frame, x right, y down, z forward) of a source pixel.
TAVK_API DistortionPoint pixelToRay(const tavk::Point2f& pixel, const tavk::ImgTransformation& transformation);
/// The source pixel of a ray; NaN coordinates when the ray cannot be projected.
TAVK_API tavk::Point2f rayToPixel(const DistortionPoint& ray, const tavk::ImgTransformation& transformation);
