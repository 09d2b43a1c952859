#pragma once

#include "core/InternalApi.hpp"

#include <array>
#include <memory>

#include "vrnf/CameraHandles.hpp"

namespace vrnf {

/// A camera's extrinsics: X_cam = R(rotation) * X + translation, rotation a Rodrigues vector.
struct VRNF_INTERNAL_API Pose {
    std::array<double, 3> translation{};
    std::array<double, 3> rotation{};
};

class VRNF_INTERNAL_API Calibration {
public:
    Calibration() = default;
    explicit Calibration(const Pose& pose) : pose(pose) {}
    Calibration(const Calibration&) = default;
    Calibration& operator=(const Calibration&) = default;
    virtual ~Calibration() = default;

    Pose pose;
};

/// A pose with the camera matrix (column-major: fx at 0, fy at 4, cx at 6, cy at 7) and one
/// of the two distortion models. Never changed once shared: a new calibration is a new object.
class VRNF_INTERNAL_API CameraCalibration : public Calibration {
public:
    CameraCalibration(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                      const std::array<double, 9>& cameraMatrixColumnMajor, const Distortion& distortion);
    /// The pose of `pose` with the intrinsics of `intrinsics`.
    CameraCalibration(const Pose& pose, const CameraCalibration& intrinsics);
    CameraCalibration(const CameraCalibration&) = default;
    CameraCalibration& operator=(const CameraCalibration&) = default;
    ~CameraCalibration() override = default;

    std::array<double, 9> cameraMatrix{};
    Distortion distortion;
};

class VRNF_INTERNAL_API Sensor {
public:
    explicit Sensor(std::shared_ptr<const CameraCalibration> calibration) : calibration(std::move(calibration)) {}
    virtual ~Sensor() = default;

    /// The current calibration; read and replaced only through the World's calibration
    /// operations, under its calibration lock (so it may change on a sensor shared as const).
    mutable std::shared_ptr<const CameraCalibration> calibration;
};

class VRNF_INTERNAL_API CameraSensor : public Sensor {
public:
    CameraSensor(std::shared_ptr<const CameraCalibration> calibration, const Resolution& resolution)
        : Sensor(std::move(calibration)), resolution(resolution) {}
    ~CameraSensor() override = default;

    const Resolution resolution;
};

namespace detail {
/// The library's own access to what the exported handles hold.
struct VRNF_INTERNAL_API HandleAccess {
    static std::shared_ptr<const CameraCalibration> calibration(const CameraCalibrationHandle& handle) {
        return handle.getCameraCalibration();
    }
    static std::shared_ptr<const CameraSensor> sensor(const CameraSensorHandle& handle) {
        return handle.getCameraSensor();
    }
};
}  // namespace detail

}  // namespace vrnf
