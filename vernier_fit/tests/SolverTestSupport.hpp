#pragma once
// Synthetic stereo rigs with known geometry for the solver, filter and metric tests: matched
// normalized points of random world points, with pixel noise and wrong matches.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/eigen.hpp>

#include "core/math/Geometry.hpp"
#include "core/model/Calibration.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf::test {

constexpr double focalPx = 800.0;
constexpr double baselineM = 0.075;
constexpr double degree = std::numbers::pi / 180.0;

inline std::array<double, 3> toArray(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }
inline Eigen::Vector3d toVector(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

inline Eigen::Matrix3d rotationOfVector(const Eigen::Vector3d& r) {
    const double angle = r.norm();
    if(angle == 0.0) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, r / angle).toRotationMatrix();
}
inline Eigen::Vector3d vectorOfRotation(const Eigen::Matrix3d& R) {
    const Eigen::AngleAxisd aa(R);
    return aa.angle() * aa.axis();
}

/// The truth of a rig: X_B = R X_A + t (camera B 7.5 cm to the right, slightly verged).
struct RigTruth {
    Eigen::Matrix3d R = rotationOfVector({0.004, -0.012, 0.003});
    Eigen::Vector3d t = -(rotationOfVector({0.004, -0.012, 0.003}) * Eigen::Vector3d(baselineM, 0.0, 0.0));
    /// The Ceres process's form: X_B = R (X_A + tau).
    Eigen::Vector3d tau() const { return R.transpose() * t; }
};

struct SyntheticMatches {
    std::shared_ptr<PointStorage> a = std::make_shared<PointStorage>();
    std::shared_ptr<PointStorage> b = std::make_shared<PointStorage>();
    /// One entry per match of the point kind: true for an injected wrong match.
    std::vector<bool> wrong;
    RigTruth truth;
};

struct RigOptions {
    std::size_t count = 2000;
    uint32_t seed = 1;
    double noisePx = 0.5;
    double wrongFraction = 0.0;
    bool fisheye = false;
};

/// Matched normalized points of random world points 0.5 to 10 m away seen by both cameras.
/// Perspective: 1280 x 800 images with noise added in pixels. Fisheye: rays up to 70 degrees
/// off axis, projected with OpenCV's fisheye model, noised in pixels and undistorted again.
inline SyntheticMatches makeMatches(const RigOptions& options) {
    SyntheticMatches out;
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, options.noisePx);
    const cv::Matx33d K(focalPx, 0, 640, 0, focalPx, 400, 0, 0, 1);
    const cv::Vec4d D(0.02, -0.004, 0.001, -0.0002);
    cv::Mat rvecB;
    cv::eigen2cv(Eigen::Vector3d(vectorOfRotation(out.truth.R)), rvecB);
    const cv::Vec3d tvecB(out.truth.t.x(), out.truth.t.y(), out.truth.t.z());
    const auto normalizedNoise = [&](const Eigen::Vector3d& X, const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
        if(!options.fisheye) {
            const Eigen::Vector3d Xc = rotationOfVector({rvec[0], rvec[1], rvec[2]}) * X + Eigen::Vector3d(tvec[0], tvec[1], tvec[2]);
            return cv::Point2d(Xc.x() / Xc.z() + noise(random) / focalPx, Xc.y() / Xc.z() + noise(random) / focalPx);
        }
        std::vector<cv::Point3d> world{{X.x(), X.y(), X.z()}};
        std::vector<cv::Point2d> pixels;
        cv::fisheye::projectPoints(world, pixels, rvec, tvec, K, D);
        pixels[0] += cv::Point2d(noise(random), noise(random));
        std::vector<cv::Point2d> normalized;
        cv::fisheye::undistortPoints(pixels, normalized, K, D, cv::noArray(), cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
        return normalized[0];
    };
    const cv::Vec3d rvecBVec(rvecB.at<double>(0), rvecB.at<double>(1), rvecB.at<double>(2));
    while(out.a->point->size() < options.count) {
        Eigen::Vector3d ray;
        if(options.fisheye) {
            const double theta = 70.0 * degree * std::sqrt(unit(random));
            const double phi = 2.0 * std::numbers::pi * unit(random);
            ray = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        } else {
            ray = {(unit(random) * 1280.0 - 640.0) / focalPx, (unit(random) * 800.0 - 400.0) / focalPx, 1.0};
            ray.normalize();
        }
        const double range = 0.5 + 9.5 * unit(random);
        const Eigen::Vector3d X = ray * range;
        const Eigen::Vector3d XB = out.truth.R * X + out.truth.t;
        if(XB.z() <= 0.05) continue;
        if(!options.fisheye) {
            const double u = focalPx * XB.x() / XB.z() + 640.0;
            const double v = focalPx * XB.y() / XB.z() + 400.0;
            if(u < 0 || u >= 1280 || v < 0 || v >= 800) continue;
        } else if(std::acos(XB.normalized().z()) > 75.0 * degree) {
            continue;
        }
        cv::Point2d pa = normalizedNoise(X, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0));
        cv::Point2d pb = normalizedNoise(X, rvecBVec, tvecB);
        const bool wrong = unit(random) < options.wrongFraction;
        if(wrong) pb = cv::Point2d((unit(random) * 1280.0 - 640.0) / focalPx, (unit(random) * 800.0 - 400.0) / focalPx);
        out.a->point->push_back(pa);
        out.b->point->push_back(pb);
        out.wrong.push_back(wrong);
    }
    return out;
}

/// A pose (r, tau) turned away from the truth by `rotationDeg` about a random axis and with
/// the translation direction turned by `directionDeg`; the baseline length is kept.
inline std::pair<std::array<double, 3>, std::array<double, 3>> perturbedStart(const RigTruth& truth, uint32_t seed,
                                                                             double rotationDeg, double directionDeg) {
    std::mt19937 random(seed * 7919u + 17u);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::Vector3d axis(normal(random), normal(random), normal(random));
    axis.normalize();
    const Eigen::Matrix3d R = Eigen::AngleAxisd(rotationDeg * degree, axis).toRotationMatrix() * truth.R;
    Eigen::Vector3d other(normal(random), normal(random), normal(random));
    Eigen::Vector3d perpendicular = other.cross(truth.t).normalized();
    const Eigen::Vector3d t = Eigen::AngleAxisd(directionDeg * degree, perpendicular).toRotationMatrix() * truth.t;
    return {toArray(vectorOfRotation(R)), toArray(R.transpose() * t)};
}

/// Rotation error and translation-direction error (degrees) of a pose (r, tau) against truth.
inline std::pair<double, double> poseErrorsDeg(const RigTruth& truth, const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    const double rotation = rotationAngleBetween(R, truth.R) / degree;
    const double cosine = std::clamp(t.normalized().dot(truth.t.normalized()), -1.0, 1.0);
    return {rotation, std::acos(cosine) / degree};
}
inline std::pair<double, double> poseErrorsDeg(const RigTruth& truth, const std::array<double, 3>& r,
                                               const std::array<double, 3>& tau) {
    const Eigen::Matrix3d R = rotationOfVector(toVector(r));
    return poseErrorsDeg(truth, R, R * toVector(tau));
}

/// OpenCV's own estimate of the same pose: RANSAC essential matrix, then recoverPose.
inline std::pair<double, double> openCvPoseErrorsDeg(const SyntheticMatches& matches) {
    cv::Mat inliers;
    const cv::Mat E = cv::findEssentialMat(*matches.a->point, *matches.b->point, 1.0, cv::Point2d(0, 0), cv::RANSAC,
                                           0.999, 1.0 / focalPx, inliers);
    cv::Mat R;
    cv::Mat t;
    cv::recoverPose(E.rowRange(0, 3), *matches.a->point, *matches.b->point, R, t, 1.0, cv::Point2d(0, 0), inliers);
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    cv::cv2eigen(R, Re);
    cv::cv2eigen(t, te);
    return poseErrorsDeg(matches.truth, Re, te);
}

}  // namespace vrnf::test
