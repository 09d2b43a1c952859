#pragma once

#include "core/InternalApi.hpp"

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "core/model/Calibration.hpp"

namespace vrnf {

/// Whether `transform` is [R t; 0 0 0 1] with R orthonormal and of determinant 1, within 1e-6.
VRNF_INTERNAL_API bool isRigidTransform(const Eigen::Matrix4d& transform);
/// The angle in radians of the rotation between two rotation matrices.
VRNF_INTERNAL_API double rotationAngleBetween(const Eigen::Matrix3d& r1, const Eigen::Matrix3d& r2);
/// Whether the directions of `a` and `b` (sign ignored) differ by `threshold` radians or more;
/// true for a zero or non-finite vector.
VRNF_INTERNAL_API bool translationDirectionChanged(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double threshold);
/// [v]x: the matrix whose product with w is the cross product v x w.
VRNF_INTERNAL_API Eigen::Matrix3d skewSymmetric(const Eigen::Vector3d& v);

/// The 4 x 4 transform of each calibration's pose, in order.
VRNF_INTERNAL_API std::vector<Eigen::Matrix4d> posesToMatrices(const std::vector<std::shared_ptr<const CameraCalibration>>& calibrations);
/// New calibrations: the pose of transform i with the intrinsics of calibration i. Throws
/// std::invalid_argument when there are fewer transforms than calibrations.
VRNF_INTERNAL_API std::vector<std::shared_ptr<CameraCalibration>> applyPosesToCalibrations(
    const std::vector<std::shared_ptr<const CameraCalibration>>& calibrations,
    const std::vector<Eigen::Matrix4d>& transforms);

}  // namespace vrnf
