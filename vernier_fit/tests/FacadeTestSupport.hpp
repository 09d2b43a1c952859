#pragma once
// Ground-truth rigs and stores for the facade tests: cameras of known poses looking at a
// rendered scene, and measurement pairs made from the scene's geometry (pixels sampled in one
// camera, cast into the scene, projected into the other, noised, undistorted).

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>

#include "FeatureTestSupport.hpp"
#include "core/math/Utils.hpp"
#include "facade/FacadeAccess.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf::test {

constexpr double degreeRad = 3.14159265358979323846 / 180.0;

inline cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    return rotation;
}
inline cv::Vec3d rvecOf(const cv::Matx33d& rotation) {
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    return rvec;
}

/// A camera with the given intrinsics whose centre sits at `centre` (left-camera frame) and
/// whose rotation is `rvec`.
inline scene::Camera placedCamera(const scene::Camera& intrinsics, const cv::Vec3d& rvec, const cv::Vec3d& centre) {
    scene::Camera camera = intrinsics;
    camera.rvec = rvec;
    camera.tvec = -(rotationOf(rvec) * centre);
    return camera;
}

/// The camera turned by `degrees` about `axis` (unit) in its own frame, keeping its centre.
inline scene::Camera turned(const scene::Camera& camera, const cv::Vec3d& axis, double degrees) {
    const cv::Vec3d centre = camera.centre();
    const cv::Matx33d rotation = rotationOf(axis * (degrees * degreeRad)) * rotationOf(camera.rvec);
    return placedCamera(camera, rvecOf(rotation), centre);
}

/// The camera with its centre moved so that its distance from the origin scales by `factor`.
inline scene::Camera scaledBaseline(const scene::Camera& camera, double factor) {
    return placedCamera(camera, camera.rvec, camera.centre() * factor);
}

/// The three sensors of one device: left at the origin, right 7.5 cm to its right and slightly
/// verged, colour 3.7 cm right and 1 cm down with other intrinsics.
struct ThreeSensorRig {
    scene::Camera left;
    scene::Camera right;
    scene::Camera colour;
};

inline ThreeSensorRig makeThreeSensorRig() {
    ThreeSensorRig rig;
    rig.left.cameraMatrix = cv::Matx33d(820, 0, 640.5, 0, 820, 400.3, 0, 0, 1);
    rig.left.distortion = {-0.12, 0.03, 0.0005, -0.0003, 0.0};
    rig.right = placedCamera(rig.left, cv::Vec3d(0.002, -0.01, 0.001), cv::Vec3d(0.075, 0.0, 0.0));
    scene::Camera colourIntrinsics = rig.left;
    colourIntrinsics.cameraMatrix = cv::Matx33d(760, 0, 642.0, 0, 761, 398.0, 0, 0, 1);
    colourIntrinsics.distortion = {-0.08, 0.01, 0.0, 0.0, 0.0};
    rig.colour = placedCamera(colourIntrinsics, cv::Vec3d(-0.003, 0.004, 0.0), cv::Vec3d(0.037, 0.01, 0.0));
    return rig;
}

/// The depth scene, made once per process (its textures take a while).
inline const scene::SyntheticScene& sharedDepthScene() {
    static const scene::SyntheticScene world = makeDepthScene();
    return world;
}

struct StoreOptions {
    std::size_t pointsPerTimestamp = 700;
    uint32_t timestamps = 4;
    uint32_t firstTimestamp = 1;
    uint32_t seed = 7;
    double noisePx = 0.3;
    /// Part of the first camera's image the samples are drawn from, as fractions.
    double xFrom = 0.0;
    double xTo = 1.0;
};

/// Matched normalized points of scene points sampled in camera `a` and seen by camera `b`.
inline std::pair<std::vector<cv::Point2d>, std::vector<cv::Point2d>> sampleMatches(
    const scene::SyntheticScene& world, const scene::Camera& a, const scene::Camera& b, std::size_t count,
    uint32_t seed, double noisePx, double xFrom, double xTo) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, noisePx);
    std::vector<cv::Point2d> pixelsA;
    std::vector<cv::Point2d> pixelsB;
    for(std::size_t attempts = 0; pixelsA.size() < count && attempts < count * 20; ++attempts) {
        const cv::Point2d pixel((xFrom + (xTo - xFrom) * unit(random)) * a.size.width, unit(random) * a.size.height);
        const auto hit = world.castPixel(a, pixel);
        if(!hit || !world.visible(b, *hit)) continue;
        const cv::Point2d inB = world.project(b, *hit);
        pixelsA.push_back(pixel + cv::Point2d(noise(random), noise(random)));
        pixelsB.push_back(inB + cv::Point2d(noise(random), noise(random)));
    }
    return {scene::pixelRays(a, pixelsA), scene::pixelRays(b, pixelsB)};
}

/// Stores measurement pairs between two sensors of a facade, one per timestamp, made from the
/// scene as the true cameras see it.
inline void storeMatches(const VernierFit& facade, const std::shared_ptr<const CameraSensorHandle>& handleA,
                         const std::shared_ptr<const CameraSensorHandle>& handleB, const scene::SyntheticScene& world,
                         const scene::Camera& trueA, const scene::Camera& trueB, const StoreOptions& options) {
    const auto& store = detail::FacadeAccess::world(facade);
    const SensorPtr a = detail::HandleAccess::sensor(*handleA);
    const SensorPtr b = detail::HandleAccess::sensor(*handleB);
    for(uint32_t t = 0; t < options.timestamps; ++t) {
        auto [raysA, raysB] = sampleMatches(world, trueA, trueB, options.pointsPerTimestamp, options.seed * 131 + t,
                                            options.noisePx, options.xFrom, options.xTo);
        auto pointsA = std::make_shared<PointStorage>();
        auto pointsB = std::make_shared<PointStorage>();
        *pointsA->sift = std::move(raysA);
        *pointsB->sift = std::move(raysB);
        const auto matches = std::make_shared<const MatchStorage>(nullptr, nullptr, pointsA, pointsB, nullptr, nullptr);
        const uint32_t timestamp = options.firstTimestamp + t;
        store->addMeasurementPair(std::make_shared<const Measurement>(nullptr, a, timestamp),
                                  std::make_shared<const Measurement>(nullptr, b, timestamp), matches);
    }
}

/// A calibration handle of a scene camera (row-major matrix across the interface).
inline std::shared_ptr<const CameraCalibrationHandle> handleOf(const scene::Camera& camera) {
    return std::make_shared<const CameraCalibrationHandle>(calibrationOf(camera));
}

inline Eigen::Vector3d vec3(const double (&v)[3]) { return {v[0], v[1], v[2]}; }

/// World-to-camera rotation and translation of a handle.
inline std::pair<Eigen::Matrix3d, Eigen::Vector3d> poseOf(const CameraCalibrationHandle& handle) {
    double r[3];
    double t[3];
    handle.getRvec(r);
    handle.getTvec(t);
    const Eigen::Vector3d rv = vec3(r);
    const Eigen::Matrix3d R =
        rv.norm() == 0.0 ? Eigen::Matrix3d::Identity() : Eigen::AngleAxisd(rv.norm(), rv.normalized()).toRotationMatrix();
    return {R, vec3(t)};
}
inline std::pair<Eigen::Matrix3d, Eigen::Vector3d> poseOf(const scene::Camera& camera) {
    const Eigen::Vector3d rv(camera.rvec[0], camera.rvec[1], camera.rvec[2]);
    const Eigen::Matrix3d R =
        rv.norm() == 0.0 ? Eigen::Matrix3d::Identity() : Eigen::AngleAxisd(rv.norm(), rv.normalized()).toRotationMatrix();
    return {R, Eigen::Vector3d(camera.tvec[0], camera.tvec[1], camera.tvec[2])};
}

/// The relative pose from camera a to camera b: X_b = R X_a + t.
inline std::pair<Eigen::Matrix3d, Eigen::Vector3d> relative(const std::pair<Eigen::Matrix3d, Eigen::Vector3d>& a,
                                                            const std::pair<Eigen::Matrix3d, Eigen::Vector3d>& b) {
    const Eigen::Matrix3d R = b.first * a.first.transpose();
    return {R, b.second - R * a.second};
}

/// Rotation error and baseline-direction error, degrees, of a solved relative pose against truth.
inline std::pair<double, double> relativeErrorsDeg(const std::pair<Eigen::Matrix3d, Eigen::Vector3d>& solved,
                                                   const std::pair<Eigen::Matrix3d, Eigen::Vector3d>& truth) {
    const double rotation = Eigen::AngleAxisd(solved.first * truth.first.transpose()).angle() / degreeRad;
    const double cosine =
        std::clamp(solved.second.normalized().dot(truth.second.normalized()), -1.0, 1.0);
    return {rotation, std::acos(cosine) / degreeRad};
}

}  // namespace vrnf::test
