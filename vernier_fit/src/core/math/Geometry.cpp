/*
 * Tests and compares rotations and translations, and moves camera poses between calibration
 * records and 4 x 4 matrices. A solve can take its matrices from posesToMatrices and hand the
 * results to applyPosesToCalibrations in the same order, since the two sides are matched by index
 * alone.
 */
#include "core/math/Geometry.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/LU>

#include "core/math/Utils.hpp"

namespace vrnf {

namespace {
constexpr double tinyLength = 2.220446049250313e-16;  // 2^-52
constexpr double rigidTolerance = 1e-6;
}  // namespace

bool isRigidTransform(const Eigen::Matrix4d& transform) {
    // NaN would slip through the tolerance checks below, because a comparison with NaN is false.
    if(!transform.allFinite()) return false;
    const Eigen::Matrix3d r = transform.topLeftCorner<3, 3>();
    if((r.transpose() * r - Eigen::Matrix3d::Identity()).norm() > rigidTolerance) return false;
    // Orthonormality alone admits reflections: diag(1, 1, -1) passes the check above but has
    // determinant -1.
    if(std::abs(r.determinant() - 1.0) > rigidTolerance) return false;
    const Eigen::Vector4d lastRow(transform(3, 0), transform(3, 1), transform(3, 2), transform(3, 3) - 1.0);
    return lastRow.norm() <= rigidTolerance;
}

double rotationAngleBetween(const Eigen::Matrix3d& r1, const Eigen::Matrix3d& r2) {
    // The sum of elementwise products is the trace of r1^T r2, which is 1 + 2 cos(angle). A
    // quarter turn has trace 1, so c is 0 and the angle pi/2. The clamps keep rounding from
    // pushing acos outside its domain.
    const double trace = std::clamp(r1.cwiseProduct(r2).sum(), -1.0, 3.0);
    const double c = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c);
}

bool translationDirectionChanged(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double threshold) {
    const double na = a.norm();
    const double nb = b.norm();
    if(!std::isfinite(na)) return true;
    if(!std::isfinite(nb) || na <= tinyLength || nb <= tinyLength) return true;
    // Taking the absolute value makes v and -v the same direction, so the angle lies between 0 and
    // pi/2.
    const double c = std::clamp(std::abs(a.dot(b)) / (na * nb), 0.0, 1.0);
    return threshold <= std::acos(c);
}

Eigen::Matrix3d skewSymmetric(const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}

std::vector<Eigen::Matrix4d> posesToMatrices(const std::vector<std::shared_ptr<const CameraCalibration>>& calibrations) {
    std::vector<Eigen::Matrix4d> transforms;
    transforms.reserve(calibrations.size());
    for(const auto& calibration : calibrations) transforms.push_back(globalUtils().poseToMatrix(calibration->pose));
    return transforms;
}

std::vector<std::shared_ptr<CameraCalibration>> applyPosesToCalibrations(
    const std::vector<std::shared_ptr<const CameraCalibration>>& calibrations,
    const std::vector<Eigen::Matrix4d>& transforms) {
    // Surplus transforms are accepted and ignored.
    if(transforms.size() < calibrations.size()) {
        throw std::invalid_argument("applyPosesToCalibrations needs a transform per calibration");
    }
    std::vector<std::shared_ptr<CameraCalibration>> solved;
    solved.reserve(calibrations.size());
    for(std::size_t i = 0; i < calibrations.size(); ++i) {
        solved.push_back(std::make_shared<CameraCalibration>(globalUtils().matrixToPose(transforms[i]), *calibrations[i]));
    }
    return solved;
}

}  // namespace vrnf
