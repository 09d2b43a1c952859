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
    uint32_t width = 0;
    uint32_t height = 0;
};

/// Coefficients k1, k2, k3, k4 of OpenCV's fisheye camera model.
struct VRNF_API FisheyeDistortion {
    std::array<double, 4> coefficients{};
};

/// OpenCV's pinhole distortion with rational, thin-prism and tilt terms, in OpenCV's order:
/// k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4, tauX, tauY.
struct VRNF_API PerspectiveDistortion {
    std::array<double, 14> coefficients{};
};

/// Alternative 0 is the fisheye model, alternative 1 the perspective model.
using Distortion = std::variant<FisheyeDistortion, PerspectiveDistortion>;

/// A camera calibration as the host hands it over: rotation vector, translation vector,
/// a row-major camera matrix and a distortion model. Copies share the calibration object.
class VRNF_API CameraCalibrationHandle {
public:
    CameraCalibrationHandle(const double (&rvec)[3], const double (&tvec)[3], const double (&cameraMatrix)[9],
                            const Distortion& distortion);
    explicit CameraCalibrationHandle(std::shared_ptr<const CameraCalibration> calibration);
    CameraCalibrationHandle(const CameraCalibrationHandle&);
    CameraCalibrationHandle(CameraCalibrationHandle&&) noexcept;
    CameraCalibrationHandle& operator=(const CameraCalibrationHandle&);
    CameraCalibrationHandle& operator=(CameraCalibrationHandle&&) noexcept;
    ~CameraCalibrationHandle();

    /// The camera matrix row-major, as the constructor was given it.
    void getCameraMatrix(double (&out)[9]) const;
    void getDistortion(Distortion& out) const;
    void getRvec(double (&out)[3]) const;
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
    CameraSensorHandle(const CameraSensorHandle&);
    CameraSensorHandle(CameraSensorHandle&&) noexcept;
    CameraSensorHandle& operator=(const CameraSensorHandle&);
    CameraSensorHandle& operator=(CameraSensorHandle&&) noexcept;
    ~CameraSensorHandle();

    const Resolution getResolution() const;

private:
    friend class VernierFit;
    friend struct detail::HandleAccess;
    std::shared_ptr<const CameraSensor> getCameraSensor() const;

    std::shared_ptr<CameraSensor> sensor;
};

}  // namespace vrnf
