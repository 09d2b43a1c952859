/*
 * Keeps camera calibrations as shared objects and wraps them, and camera sensors, in small
 * exported handles. Data enters a calibration handle as plain C arrays with a row-major camera
 * matrix, is transposed to the column-major form held inside, and is transposed back when read.
 * Copies of a handle share one calibration object instead of duplicating it. A sensor handle
 * passes on the calibration that its calibration handle holds at construction.
 */
#include "core/model/Calibration.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/math/MatrixLayout.hpp"

namespace vrnf {

// Pose lists translation before rotation, so the two arguments change places here. Both are arrays
// of three doubles, and a mix-up would compile without complaint.
CameraCalibration::CameraCalibration(const std::array<double, 3>& rotation, const std::array<double, 3>& translation,
                                     const std::array<double, 9>& cameraMatrixColumnMajor, const Distortion& distortion)
    : Calibration(Pose{translation, rotation}), cameraMatrix(cameraMatrixColumnMajor), distortion(distortion) {}

// The matrix is copied without a transpose because both sides already hold it column-major.
CameraCalibration::CameraCalibration(const Pose& pose, const CameraCalibration& intrinsics)
    : Calibration(pose), cameraMatrix(intrinsics.cameraMatrix), distortion(intrinsics.distortion) {}

// ---- exported handles ----

namespace {
std::array<double, 3> toArray(const double (&values)[3]) { return {values[0], values[1], values[2]}; }
}  // namespace

CameraCalibrationHandle::CameraCalibrationHandle(const double (&rvec)[3], const double (&tvec)[3],
                                                 const double (&cameraMatrix)[9], const Distortion& distortion) {
    std::array<double, 9> rowMajor{};
    std::copy(std::begin(cameraMatrix), std::end(cameraMatrix), rowMajor.begin());
    // The transpose moves cx from index 2 to 6 and cy from 5 to 7, while fx at 0 and fy at 4 stay
    // where they are. Passing the row-major array straight on would put the principal point in the
    // wrong slots.
    calibration = std::make_shared<const CameraCalibration>(toArray(rvec), toArray(tvec), transpose3x3(rowMajor),
                                                            distortion);
}
CameraCalibrationHandle::CameraCalibrationHandle(std::shared_ptr<const CameraCalibration> calibration)
    : calibration(std::move(calibration)) {}
CameraCalibrationHandle::CameraCalibrationHandle(const CameraCalibrationHandle&) = default;
CameraCalibrationHandle::CameraCalibrationHandle(CameraCalibrationHandle&&) noexcept = default;
CameraCalibrationHandle& CameraCalibrationHandle::operator=(const CameraCalibrationHandle&) = default;
CameraCalibrationHandle& CameraCalibrationHandle::operator=(CameraCalibrationHandle&&) noexcept = default;
CameraCalibrationHandle::~CameraCalibrationHandle() = default;

// An empty handle (moved from, or the calibration of a sensor without one) reads as zeros.
void CameraCalibrationHandle::getCameraMatrix(double (&out)[9]) const {
    if(!calibration) {
        std::fill(std::begin(out), std::end(out), 0.0);
        return;
    }
    const auto rowMajor = transpose3x3(calibration->cameraMatrix);
    std::copy(rowMajor.begin(), rowMajor.end(), std::begin(out));
}
void CameraCalibrationHandle::getDistortion(Distortion& out) const {
    out = calibration ? calibration->distortion : Distortion{};
}
void CameraCalibrationHandle::getRvec(double (&out)[3]) const {
    if(!calibration) {
        std::fill(std::begin(out), std::end(out), 0.0);
        return;
    }
    std::copy(calibration->pose.rotation.begin(), calibration->pose.rotation.end(), std::begin(out));
}
void CameraCalibrationHandle::getTvec(double (&out)[3]) const {
    if(!calibration) {
        std::fill(std::begin(out), std::end(out), 0.0);
        return;
    }
    std::copy(calibration->pose.translation.begin(), calibration->pose.translation.end(), std::begin(out));
}
// Gives null for an empty handle, unlike the getters above that substitute zeros, so the caller
// has to test the result.
std::shared_ptr<const CameraCalibration> CameraCalibrationHandle::getCameraCalibration() const { return calibration; }

CameraSensorHandle::CameraSensorHandle(const std::shared_ptr<const CameraCalibrationHandle>& calibration,
                                       const Resolution& resolution) {
    // Only a missing handle is refused. An empty handle passes and gives a sensor whose
    // calibration is null.
    if(!calibration) throw std::invalid_argument("CameraSensorHandle needs a calibration handle");
    sensor = std::make_shared<CameraSensor>(detail::HandleAccess::calibration(*calibration), resolution);
}
CameraSensorHandle::CameraSensorHandle(const CameraSensorHandle&) = default;
// Moving copies: the source keeps naming its sensor.
CameraSensorHandle::CameraSensorHandle(CameraSensorHandle&& other) noexcept : sensor(other.sensor) {}
CameraSensorHandle& CameraSensorHandle::operator=(const CameraSensorHandle&) = default;
CameraSensorHandle& CameraSensorHandle::operator=(CameraSensorHandle&&) noexcept = default;
CameraSensorHandle::~CameraSensorHandle() = default;

// A handle without a sensor reports a default-constructed Resolution.
const Resolution CameraSensorHandle::getResolution() const { return sensor ? sensor->resolution : Resolution{}; }
std::shared_ptr<const CameraSensor> CameraSensorHandle::getCameraSensor() const { return sensor; }

}  // namespace vrnf
