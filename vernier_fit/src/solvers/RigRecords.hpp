#pragma once
// The rig problem the multi-device operation hands to the rig solver, and the solver's answer.
// Frames are named so that a byte-wise sort puts the reference device first.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/model/Calibration.hpp"
#include "vrnf/MultiDeviceCalibration.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

/// Maps coordinates of its source frame into its target frame; rotation row-major.
struct RigidTransform {
    std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> translation{};
};

struct RigSensor {
    std::string frameName;
    std::shared_ptr<const CameraSensorHandle> handle;
    std::shared_ptr<const CameraSensor> sensor;
    /// From the device frame into the sensor frame.
    RigidTransform sensorExtrinsics;
};

struct RigDevice {
    std::string frameName;
    std::shared_ptr<Device> device;
    std::vector<RigSensor> sensors;
};

/// `transform` maps `fromFrame` coordinates into `toFrame` coordinates.
struct RigFrameTransform {
    std::string fromFrame;
    std::string toFrame;
    RigidTransform transform;
};

struct RigStereoPair {
    std::string deviceFrame;
    std::shared_ptr<const CameraSensorHandle> first;
    std::shared_ptr<const CameraSensorHandle> second;
};

struct RigProblem {
    std::vector<RigDevice> devices;
    std::vector<KnownDistanceConstraint> knownDistances;
    std::vector<RigFrameTransform> initialGuesses;
    std::vector<RigStereoPair> stereoPairs;
    uint32_t performanceMode = 0;
};

struct RigQuality {
    double meanInlierRatio = 0.0;
    double meanSampsonError = 0.0;
};

struct DetailedMultiDeviceCalibrationResult {
    /// Spanning-tree edges: child device (fromFrame) into parent device (toFrame).
    std::vector<RigFrameTransform> edges;
    /// One entry per group of connected devices; (0, 0) for a group that failed.
    std::vector<RigQuality> componentStatistics;
    bool success = false;
};

inline const std::string referenceFrameName = "0-reference";
/// "1-device-" and k, k the number of devices named before this one.
std::string deviceFrameName(std::size_t k);
/// "sensor-" and the sensor's index in the request.
std::string sensorFrameName(std::size_t index);

Eigen::Matrix4d toMatrix(const RigidTransform& transform);
/// The upper 3 x 4 block.
RigidTransform toRigidTransform(const Eigen::Matrix4d& matrix);
/// [R(rvec) | tvec]; a rotation vector of norm not above 1e-15 (or NaN) counts as none.
Eigen::Matrix4d poseToTransform(const std::array<double, 3>& rvec, const std::array<double, 3>& tvec);

}  // namespace vrnf
