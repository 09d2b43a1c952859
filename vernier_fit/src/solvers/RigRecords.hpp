#pragma once

#include "core/InternalApi.hpp"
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
struct VRNF_INTERNAL_API RigidTransform {
    std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> translation{};
};

struct VRNF_INTERNAL_API RigSensor {
    std::string frameName;
    std::shared_ptr<const CameraSensorHandle> handle;
    std::shared_ptr<const CameraSensor> sensor;
    /// From the device frame into the sensor frame.
    RigidTransform sensorExtrinsics;
};

struct VRNF_INTERNAL_API RigDevice {
    std::string frameName;
    std::shared_ptr<Device> device;
    std::vector<RigSensor> sensors;
};

/// `transform` maps `fromFrame` coordinates into `toFrame` coordinates.
struct VRNF_INTERNAL_API RigFrameTransform {
    std::string fromFrame;
    std::string toFrame;
    RigidTransform transform;
};

struct VRNF_INTERNAL_API RigStereoPair {
    std::string deviceFrame;
    std::shared_ptr<const CameraSensorHandle> first;
    std::shared_ptr<const CameraSensorHandle> second;
};

struct VRNF_INTERNAL_API RigProblem {
    std::vector<RigDevice> devices;
    std::vector<KnownDistanceConstraint> knownDistances;
    std::vector<RigFrameTransform> initialGuesses;
    std::vector<RigStereoPair> stereoPairs;
    uint32_t performanceMode = 0;
};

struct VRNF_INTERNAL_API RigQuality {
    double meanInlierRatio = 0.0;
    double meanSampsonError = 0.0;
};

struct VRNF_INTERNAL_API DetailedMultiDeviceCalibrationResult {
    /// Spanning-tree edges: child device (fromFrame) into parent device (toFrame).
    std::vector<RigFrameTransform> edges;
    /// One entry per group of connected devices; (0, 0) for a group that failed.
    std::vector<RigQuality> componentStatistics;
    bool success = false;
};

inline const std::string referenceFrameName = "0-reference";
/// "1-device-" and k, k the number of devices named before this one.
VRNF_INTERNAL_API std::string deviceFrameName(std::size_t k);
/// "sensor-" and the sensor's index in the request.
VRNF_INTERNAL_API std::string sensorFrameName(std::size_t index);

VRNF_INTERNAL_API Eigen::Matrix4d toMatrix(const RigidTransform& transform);
/// The upper 3 x 4 block.
VRNF_INTERNAL_API RigidTransform toRigidTransform(const Eigen::Matrix4d& matrix);
/// [R(rvec) | tvec]; a rotation vector of norm not above 1e-15 (or NaN) counts as none.
VRNF_INTERNAL_API Eigen::Matrix4d poseToTransform(const std::array<double, 3>& rvec, const std::array<double, 3>& tvec);

}  // namespace vrnf
