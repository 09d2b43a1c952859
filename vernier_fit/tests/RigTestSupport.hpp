#pragma once
// Injected rigs for the multi-device tests: devices of known pose, each with camera sensors of
// known intrinsics and extrinsics, and a store filled with matches of random scene points as
// the true cameras see them (pixels with noise, then normalized with the true intrinsics).
// OpenCV's generator is seeded, so every rig is the same on every run.

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "core/model/World.hpp"
#include "facade/FacadeAccess.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf::test {

constexpr double rigDegree = 3.14159265358979323846 / 180.0;

/// [R(rvec) | t] as a 4 x 4.
inline Eigen::Matrix4d rigTransform(const Eigen::Vector3d& rvec, const Eigen::Vector3d& t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    if(rvec.norm() > 0.0) m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(rvec.norm(), rvec.normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = t;
    return m;
}

/// The transform of a camera placed at `centre` turned by `rvec`: x_cam = R (x - centre).
inline Eigen::Matrix4d placedAt(const Eigen::Vector3d& rvec, const Eigen::Vector3d& centre) {
    Eigen::Matrix4d m = rigTransform(rvec, Eigen::Vector3d::Zero());
    m.topRightCorner<3, 1>() = -m.topLeftCorner<3, 3>() * centre;
    return m;
}

inline Eigen::Vector3d rvecOf(const Eigen::Matrix3d& rotation) {
    const Eigen::AngleAxisd axis(rotation);
    return axis.angle() * axis.axis();
}

struct InjectedSensor {
    Eigen::Matrix4d extrinsics = Eigen::Matrix4d::Identity();  // device into sensor
    cv::Matx33d cameraMatrix{800, 0, 640, 0, 800, 400, 0, 0, 1};
    std::shared_ptr<CameraSensorHandle> handle;
};

struct InjectedDevice {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // reference into device
    std::vector<InjectedSensor> sensors;
    std::shared_ptr<Device> device;
};

struct InjectionOptions {
    uint32_t samples = 10;
    /// Matches per sensor pair and sample (fewer when a pair sees fewer of the points).
    std::size_t matches = 300;
    double noisePx = 0.5;
    uint64_t seed = 48;
    uint32_t firstTimestamp = 1;
    /// Only these pairs of (device, sensor) get matches; all cross-device pairs when empty.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>>> only;
};

/// A facade holding the devices and sensors, each sensor registered with its true extrinsics.
struct InjectedRig {
    VernierFit facade;
    std::vector<InjectedDevice> devices;

    /// Camera transform (reference into sensor) of sensor s of device d.
    Eigen::Matrix4d camera(std::size_t d, std::size_t s) const { return devices[d].sensors[s].extrinsics * devices[d].pose; }

    void registerAll() {
        for(InjectedDevice& device : devices) {
            device.device = facade.addDevice();
            for(InjectedSensor& sensor : device.sensors) {
                const Eigen::Vector3d r = rvecOf(sensor.extrinsics.topLeftCorner<3, 3>());
                const double rvec[3] = {r.x(), r.y(), r.z()};
                const double tvec[3] = {sensor.extrinsics(0, 3), sensor.extrinsics(1, 3), sensor.extrinsics(2, 3)};
                double matrix[9];
                for(int i = 0; i < 9; ++i) matrix[i] = sensor.cameraMatrix.val[i];
                const auto calibration =
                    std::make_shared<const CameraCalibrationHandle>(rvec, tvec, matrix, PerspectiveDistortion{});
                sensor.handle = facade.addSensor(device.device, calibration, Resolution{1280, 800});
            }
        }
    }

    std::vector<std::shared_ptr<const CameraSensorHandle>> allSensors() const {
        std::vector<std::shared_ptr<const CameraSensorHandle>> out;
        for(const InjectedDevice& device : devices) {
            for(const InjectedSensor& sensor : device.sensors) out.push_back(sensor.handle);
        }
        return out;
    }

    /// Pixel of reference-frame point X in sensor (d, s), or nothing when it is not in view.
    std::optional<cv::Point2d> pixel(std::size_t d, std::size_t s, const Eigen::Vector3d& X) const {
        const Eigen::Vector4d x = camera(d, s) * X.homogeneous();
        if(x.z() < 0.2) return std::nullopt;
        const cv::Matx33d& K = devices[d].sensors[s].cameraMatrix;
        const cv::Point2d p(K(0, 0) * x.x() / x.z() + K(0, 2), K(1, 1) * x.y() / x.z() + K(1, 2));
        if(p.x < 0 || p.y < 0 || p.x >= 1280 || p.y >= 800) return std::nullopt;
        return p;
    }

    /// Stores, per sample, one measurement per sensor and a measurement pair for every chosen
    /// cross-device sensor pair, holding the noisy observations of shared scene points. A
    /// sensor's observation of a point is drawn once, so pairs with a common sensor agree on it.
    void inject(const InjectionOptions& options) {
        cv::RNG random(options.seed);
        const auto& world = detail::FacadeAccess::world(facade);
        for(uint32_t sample = 0; sample < options.samples; ++sample) {
            const uint32_t timestamp = options.firstTimestamp + sample;
            std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const Measurement>> measurements;
            const auto measurementOf = [&](std::size_t d, std::size_t s) {
                auto& m = measurements[{d, s}];
                if(!m) m = std::make_shared<const Measurement>(nullptr, detail::HandleAccess::sensor(*devices[d].sensors[s].handle), timestamp);
                return m;
            };
            // Scene points spread over depths of 1.5 to 4 m in front of the reference.
            std::vector<Eigen::Vector3d> points;
            std::map<std::pair<std::size_t, std::size_t>, std::vector<std::optional<cv::Point2d>>> seen;
            const std::size_t pointCount = options.matches * 3;
            for(std::size_t i = 0; i < pointCount; ++i) {
                points.emplace_back(random.uniform(-1.5, 1.5), random.uniform(-1.0, 1.0), random.uniform(1.2, 3.0));
            }
            for(std::size_t d = 0; d < devices.size(); ++d) {
                for(std::size_t s = 0; s < devices[d].sensors.size(); ++s) {
                    auto& list = seen[{d, s}];
                    for(const Eigen::Vector3d& X : points) {
                        auto p = pixel(d, s, X);
                        if(p) *p += cv::Point2d(random.gaussian(options.noisePx), random.gaussian(options.noisePx));
                        list.push_back(p);
                    }
                }
            }
            const auto normalized = [&](std::size_t d, std::size_t s, const cv::Point2d& p) {
                const cv::Matx33d& K = devices[d].sensors[s].cameraMatrix;
                return cv::Point2d((p.x - K(0, 2)) / K(0, 0), (p.y - K(1, 2)) / K(1, 1));
            };
            const auto chosen = [&](std::pair<std::size_t, std::size_t> a, std::pair<std::size_t, std::size_t> b) {
                if(options.only.empty()) return true;
                for(const auto& [x, y] : options.only) {
                    if((x == a && y == b) || (x == b && y == a)) return true;
                }
                return false;
            };
            for(std::size_t da = 0; da < devices.size(); ++da) {
                for(std::size_t sa = 0; sa < devices[da].sensors.size(); ++sa) {
                    for(std::size_t db = da + 1; db < devices.size(); ++db) {
                        for(std::size_t sb = 0; sb < devices[db].sensors.size(); ++sb) {
                            if(!chosen({da, sa}, {db, sb})) continue;
                            auto pointsA = std::make_shared<PointStorage>();
                            auto pointsB = std::make_shared<PointStorage>();
                            const auto& inA = seen[{da, sa}];
                            const auto& inB = seen[{db, sb}];
                            for(std::size_t i = 0; i < points.size() && pointsA->sift->size() < options.matches; ++i) {
                                if(!inA[i] || !inB[i]) continue;
                                pointsA->sift->push_back(normalized(da, sa, *inA[i]));
                                pointsB->sift->push_back(normalized(db, sb, *inB[i]));
                            }
                            world->addMeasurementPair(
                                measurementOf(da, sa), measurementOf(db, sb),
                                std::make_shared<const MatchStorage>(nullptr, nullptr, pointsA, pointsB, nullptr, nullptr));
                        }
                    }
                }
            }
        }
    }
};

/// Two sensors per device: left at the device origin, right 7.5 cm along x, slightly turned.
inline std::vector<InjectedSensor> stereoSensors() {
    InjectedSensor left;
    InjectedSensor right;
    right.extrinsics = placedAt(Eigen::Vector3d(0.003, -0.01, 0.002), Eigen::Vector3d(0.075, 0.0, 0.0));
    right.cameraMatrix = cv::Matx33d(790, 0, 636, 0, 792, 405, 0, 0, 1);
    return {left, right};
}

/// Three devices of two sensors each: the reference, one 0.6 m to its right turned inwards,
/// one 0.4 m to its left, 0.15 m up and 0.2 m back, turned the other way and rolled
/// (asymmetric, so an inverted or mirrored transform shows).
inline void addThreeDevices(InjectedRig& rig) {
    InjectedDevice reference;
    reference.sensors = stereoSensors();
    InjectedDevice right;
    right.pose = placedAt(Eigen::Vector3d(0.02, -0.12, 0.03), Eigen::Vector3d(0.6, 0.05, 0.1));
    right.sensors = stereoSensors();
    InjectedDevice left;
    left.pose = placedAt(Eigen::Vector3d(-0.04, 0.09, -0.05), Eigen::Vector3d(-0.4, -0.15, -0.2));
    left.sensors = stereoSensors();
    rig.devices = {reference, right, left};
}

/// Rotation angle (degrees) and relative translation error of `estimate` against `truth`.
struct PoseError {
    double degrees = 0.0;
    double translationShare = 0.0;
};
inline PoseError poseError(const Eigen::Matrix4d& estimate, const Eigen::Matrix4d& truth) {
    const Eigen::Matrix3d difference = estimate.topLeftCorner<3, 3>() * truth.topLeftCorner<3, 3>().transpose();
    const double angle = Eigen::AngleAxisd(difference).angle() / rigDegree;
    const Eigen::Vector3d t = truth.topRightCorner<3, 1>();
    const double share = (estimate.topRightCorner<3, 1>() - t).norm() / t.norm();
    return {angle, share};
}

inline Eigen::Matrix4d matrixOfPose(const MultiDevicePose& pose) {
    return rigTransform(Eigen::Vector3d(pose.rvec[0], pose.rvec[1], pose.rvec[2]),
                        Eigen::Vector3d(pose.tvec[0], pose.tvec[1], pose.tvec[2]));
}

}  // namespace vrnf::test
