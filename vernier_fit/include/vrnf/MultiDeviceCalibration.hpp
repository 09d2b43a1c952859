#pragma once

#include "vrnf/Export.hpp"
// The multi-device rig calibration as the host asks for it and reads it back. The caller lists
// the camera sensors that take part (each already added to the facade with its extrinsics
// relative to its own device, and with measurements loaded), names the device whose frame is
// the rig's origin, and may add known camera-centre distances, starting poses and stereo pairs.
// The answer is one pose per device: the transform from reference-device coordinates into that
// device's coordinates (x_device = R(rvec) x_reference + tvec), lengths in the unit of the
// sensors' calibration translations. Member order is part of the interface between the two
// libraries: append, never reorder.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vrnf {

class Device;
class CameraSensorHandle;
enum class PerformanceMode : int32_t;

/// A known distance between the camera centres of two listed sensors, in the unit of the
/// sensors' calibration translations (metres from the host).
struct VRNF_API KnownDistanceConstraint {
    std::shared_ptr<const CameraSensorHandle> sensorA;  ///< one of the request's sensors
    std::shared_ptr<const CameraSensorHandle> sensorB;  ///< another of the request's sensors
    double distance = 0.0;                              ///< above 0, in that unit
};

/// The rigid transform [R(rvec) | tvec] from reference-device coordinates into `device`'s
/// coordinates; rvec is axis times angle in radians.
struct VRNF_API MultiDevicePose {
    std::shared_ptr<Device> device;  ///< the device posed
    std::array<double, 3> rvec{};    ///< rotation, axis times angle in radians
    std::array<double, 3> tvec{};    ///< translation, in the unit of the sensors' translations
};

/// Two sensors of one device, in either order.
using StereoSensorPair = std::pair<std::shared_ptr<const CameraSensorHandle>, std::shared_ptr<const CameraSensorHandle>>;

/// What findMultiDeviceCalibration solves: the sensors of several devices and what is known.
struct VRNF_API MultiDeviceCalibrationRequest {
    /// The sensors taking part, as addSensor returned them; at least two devices must own them.
    std::vector<std::shared_ptr<const CameraSensorHandle>> sensors;
    /// The device whose frame is the rig's origin; it must own at least one listed sensor.
    std::shared_ptr<Device> referenceDevice;
    /// Known distances between camera centres; they fix the rig's scale.
    std::vector<KnownDistanceConstraint> knownDistances;
    /// Optional starting poses of non-reference devices, at most one per device.
    std::vector<MultiDevicePose> initialGuesses;
    /// Sensor pairs of one device allowed for triangulation; none named allows every pair.
    std::vector<StereoSensorPair> stereoPairs;
    /// Values 0 to 5 (PerformanceMode); zero-initialised to DEFAULT.
    PerformanceMode performanceMode{};
};

/// The poses of a rig of devices.
struct VRNF_API MultiDeviceCalibrationResult {
    std::shared_ptr<Device> referenceDevice;  ///< the request's reference device
    /// One pose per device in order of first appearance among the request's sensors; the
    /// reference device's pose is all zero.
    std::vector<MultiDevicePose> poses;
    /// Inlier-count weighted mean inlier ratio of the pairwise relative poses used.
    double meanInlierRatio = 0.0;
    /// Inlier-count weighted mean RMS Sampson distance under the refined poses, normalized
    /// image units.
    double meanSampsonError = 0.0;
};

}  // namespace vrnf
