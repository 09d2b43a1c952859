#pragma once

#include "vrnf/Export.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <variant>

namespace vrnf {

class CameraCalibration;
class CameraSensor;
class VernierFit;
namespace detail {
struct HandleAccess;
}

/// Image size of a camera sensor in pixels.
struct VRNF_API Resolution {
    uint32_t width = 0;   ///< columns, in pixels
    uint32_t height = 0;  ///< rows, in pixels
};

/// Coefficients k1, k2, k3, k4 of OpenCV's fisheye camera model.
struct VRNF_API FisheyeDistortion {
    std::array<double, 4> coefficients{};  ///< k1, k2, k3, k4
};

/// OpenCV's pinhole distortion with rational, thin-prism and tilt terms, in OpenCV's order:
/// k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4, tauX, tauY.
struct VRNF_API PerspectiveDistortion {
    std::array<double, 14> coefficients{};  ///< in the order above; unused terms are 0
};

/// Alternative 0 is the fisheye model, alternative 1 the perspective model.
using Distortion = std::variant<FisheyeDistortion, PerspectiveDistortion>;

/// A camera calibration as the host hands it over: rotation vector, translation vector,
/// a row-major camera matrix and a distortion model. Copies share the calibration object.
///
/// The pose is OpenCV's extrinsic convention (as in cv::projectPoints): a point X given in the
/// device's reference frame is at R(rvec) * X + tvec in this camera's frame, where R(rvec) is the
/// Rodrigues rotation (axis times angle, radians) and tvec is in metres. It is the pose of the
/// reference frame seen from this camera, not the camera's position in the reference frame
/// (that is -R(rvec)^T * tvec). All sensors of one device share one reference frame; the
/// calibration nodes of tarvik-core choose the device's housing frame when its calibration holds
/// housing extrinsics tied to a calibrated camera, else the origin camera of its extrinsics chain
/// (the camera whose extrinsics name no further camera), whose own rvec and tvec are then zero.
/// The camera matrix is in pixels of the sensor's Resolution.
class VRNF_API CameraCalibrationHandle {
public:
    /// `rvec` and `tvec` as above (radians, metres), `cameraMatrix` row-major
    /// {fx, 0, cx, 0, fy, cy, 0, 0, 1} in pixels; the values are copied.
    CameraCalibrationHandle(const double (&rvec)[3], const double (&tvec)[3], const double (&cameraMatrix)[9],
                            const Distortion& distortion);
    /// Wraps a calibration the library made; the handle shares it.
    explicit CameraCalibrationHandle(std::shared_ptr<const CameraCalibration> calibration);
    /// Shares the same calibration object.
    CameraCalibrationHandle(const CameraCalibrationHandle&);
    /// Takes the calibration over; the source reads as zeros afterwards.
    CameraCalibrationHandle(CameraCalibrationHandle&&) noexcept;
    /// Shares `other`'s calibration object.
    CameraCalibrationHandle& operator=(const CameraCalibrationHandle&);
    /// Takes `other`'s calibration over.
    CameraCalibrationHandle& operator=(CameraCalibrationHandle&&) noexcept;
    ~CameraCalibrationHandle();

    /// The camera matrix row-major, as the constructor was given it (zeros for an empty handle).
    void getCameraMatrix(double (&out)[9]) const;
    /// The distortion model and coefficients (a zero fisheye model for an empty handle).
    void getDistortion(Distortion& out) const;
    /// Rotation from the reference frame into this camera's frame, axis times angle in radians.
    void getRvec(double (&out)[3]) const;
    /// Translation from the reference frame into this camera's frame, in metres.
    void getTvec(double (&out)[3]) const;

private:
    friend class VernierFit;
    friend struct detail::HandleAccess;
    std::shared_ptr<const CameraCalibration> getCameraCalibration() const;

    std::shared_ptr<const CameraCalibration> calibration;
};

/// Names one camera sensor; copies name the same sensor.
class VRNF_API CameraSensorHandle {
public:
    /// Throws std::invalid_argument when `calibration` is empty.
    CameraSensorHandle(const std::shared_ptr<const CameraCalibrationHandle>& calibration, const Resolution& resolution);
    /// Names the same sensor.
    CameraSensorHandle(const CameraSensorHandle&);
    /// Names the same sensor; the source keeps naming it too.
    CameraSensorHandle(CameraSensorHandle&&) noexcept;
    /// Names `other`'s sensor.
    CameraSensorHandle& operator=(const CameraSensorHandle&);
    /// Names `other`'s sensor.
    CameraSensorHandle& operator=(CameraSensorHandle&&) noexcept;
    ~CameraSensorHandle();

    /// The image size given at construction.
    const Resolution getResolution() const;

private:
    friend class VernierFit;
    friend struct detail::HandleAccess;
    std::shared_ptr<const CameraSensor> getCameraSensor() const;

    std::shared_ptr<CameraSensor> sensor;
};

}  // namespace vrnf
