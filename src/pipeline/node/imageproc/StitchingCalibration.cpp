// Panorama cameras from the calibration the input frames carry: which inputs are accepted, the
// levelling of a cylindrical panorama and the panorama's extrinsics.
#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "pipeline/node/imageproc/StitchingImpl.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::node {

namespace {

std::string socketText(CameraBoardSocket socket) {
    return toString(socket);
}

// Element-wise within 1e-6, where a NaN on either side differs: a rotation or focal length that
// became NaN is a change, not a match.
template <class A, class B>
bool sameWithin(const A& a, const B& b) {
    // Different shapes count as a difference. The tolerance is absolute: near a focal length of
    // 800, neighbouring floats lie about 6e-5 apart, so such values must match exactly, while
    // rotation entries may differ by rounding.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (!(std::fabs(a[i][j] - b[i][j]) <= 1e-6f)) return false;
    }
    return true;
}

}  // namespace

// An empty coefficient list counts as undistorted. NaN and infinity count as distortion, so broken
// calibration is refused rather than accepted as a match.
bool hasNoDistortion(const ImgTransformation& transformation) {
    for (float c : transformation.getDistortionCoefficients())
        if (!std::isfinite(c) || std::fabs(c) > 1e-6f) return false;
    return true;
}

// Rotations can only be combined if they lead into the same coordinate system, so all inputs must
// name the device and socket that input 0 names. Input 0 is checked first because it is the
// yardstick for the rest: an empty device ID or an AUTO socket would make the comparison
// meaningless.
void Stitching::Impl::validateInputCalibrationOrigins(const std::vector<ImgTransformation>& inputs) const {
    if (inputs.empty()) throw std::runtime_error("Calibrated panorama stitching needs at least one input transformation");
    if (!inputs[0].isValid()) throw std::runtime_error("Calibrated panorama input 0 carries no valid image transformation");
    const auto first = inputs[0].getExtrinsics();
    if (first.toDeviceId.empty())
        throw std::runtime_error("Calibrated panorama stitching needs a destination device ID, but input 0 has none");
    if (first.toCameraSocket == CameraBoardSocket::AUTO)
        throw std::runtime_error(
            "Calibrated panorama stitching needs a concrete destination camera socket, but input 0 uses AUTO");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].isValid())
            throw std::runtime_error(fmt::format("Calibrated panorama input {} carries no valid image transformation", i));
        const auto e = inputs[i].getExtrinsics();
        if (e.toDeviceId != first.toDeviceId || e.toCameraSocket != first.toCameraSocket)
            throw std::runtime_error(fmt::format(
                "Calibrated panorama inputs must share one destination coordinate system, but input 0 uses {}/{} and "
                "input {} uses {}/{}",
                first.toDeviceId, socketText(first.toCameraSocket), i, e.toDeviceId, socketText(e.toCameraSocket)));
    }
}

// Turns each input's calibration into the camera form OpenCV's stitching uses, in input order. The
// model is a pure pinhole, which is why distorted inputs are refused. One bad input fails the
// whole group.
std::vector<cv::detail::CameraParams> Stitching::Impl::camerasFromInputCalibration(
    const std::vector<ImgTransformation>& inputs) const {
    validateInputCalibrationOrigins(inputs);
    std::vector<cv::detail::CameraParams> cameras;
    cameras.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!hasNoDistortion(inputs[i]))
            throw std::runtime_error(
                fmt::format("Calibrated panorama input {} is distorted; request an undistorted camera output", i));
        const auto rotation = inputs[i].getExtrinsics().getRotationMatrix();
        matrix::validateRotationMatrix3x3(rotation);
        const auto k = inputs[i].getIntrinsicMatrix();
        const float fx = k[0][0], fy = k[1][1], cx = k[0][2], cy = k[1][2];
        if (!(std::isfinite(fx) && std::isfinite(fy) && std::isfinite(cx) && std::isfinite(cy) && fx > 0.0f &&
              fy > 0.0f))
            throw std::runtime_error(fmt::format("Calibrated panorama input {} carries invalid intrinsics", i));
        cv::detail::CameraParams camera;
        camera.focal = fx;
        // OpenCV's K() rebuilds fy as focal * aspect: fx = 800 and fy = 820 give an aspect of
        // 1.025, and 800 * 1.025 is 820 again.
        camera.aspect = fy / fx;
        camera.ppx = cx;
        camera.ppy = cy;
        camera.R = cv::Mat(3, 3, CV_32F);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) camera.R.at<float>(r, c) = rotation[r][c];
        // The panorama treats the cameras as turning about one point, so their translations are
        // left out here; calibratedPanoramaExtrinsics averages them for the result.
        camera.t = cv::Mat::zeros(3, 1, CV_64F);
        cameras.push_back(camera);
    }
    return cameras;
}

// Tells whether maps made from preparedInputs still fit the current group, and throws if not. The
// count is compared before the loop, which indexes both lists with the same i. Translation is not
// compared, as the prepared cameras don't use it.
void Stitching::Impl::validatePreparedInputCalibration(const std::vector<ImgTransformation>& inputs) const {
    validateInputCalibrationOrigins(inputs);
    if (inputs.size() != preparedInputs.size())
        throw std::runtime_error(fmt::format("Calibrated panorama was prepared for {} inputs, but the current group has {}",
                                             preparedInputs.size(), inputs.size()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& now = inputs[i];
        const auto& then = preparedInputs[i];
        const bool same = hasNoDistortion(now) && sameWithin(now.getIntrinsicMatrix(), then.getIntrinsicMatrix()) &&
                          sameWithin(now.getExtrinsics().getRotationMatrix(), then.getExtrinsics().getRotationMatrix()) &&
                          now.getSize() == then.getSize();
        if (!same)
            throw std::runtime_error(fmt::format(
                "Calibrated panorama input {} became distorted or changed its intrinsics, rotation, or size after "
                "preparation",
                i));
    }
}

// Turns all cameras by one common rotation that brings their mean Y axis onto (0, 1, 0). Their
// orientation relative to each other stays the same. The cameras are changed in place and the
// rotation is returned, because calibratedPanoramaExtrinsics has to undo it.
cv::Matx33d levelCameras(std::vector<cv::detail::CameraParams>& cameras) {
    if (cameras.empty())
        throw std::runtime_error("Calibrated panorama needs at least one camera to determine its mean Y axis");
    cv::Vec3d mean(0, 0, 0);
    for (const auto& camera : cameras) {
        cv::Mat r;
        camera.R.convertTo(r, CV_64F);
        // Column 1 of a rotation is the camera's Y axis seen in the destination system. Opposite
        // axes cancel out, which the length check below catches.
        mean += cv::Vec3d(r.at<double>(0, 1), r.at<double>(1, 1), r.at<double>(2, 1));
    }
    mean *= 1.0 / static_cast<double>(cameras.size());
    const double length = cv::norm(mean);
    // Written so that a NaN mean fails too.
    if (!(length > 1e-6)) throw std::runtime_error("Calibrated panorama camera Y axes have no well-defined mean direction");
    const cv::Vec3d u = mean / length;
    // The cross product of u and (0, 1, 0): its direction is the turning axis and its length the
    // sine of the angle, with c the cosine.
    const cv::Vec3d v(-u[2], 0.0, u[0]);
    const double c = u[1];
    const double v2 = v.dot(v);
    cv::Matx33d level = cv::Matx33d::eye();
    if (v2 > 1e-12) {
        const cv::Matx33d vx(0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0);
        // Rodrigues' formula. For u = (0, 0, 1), v is (-1, 0, 0) and c is 0; the result has the
        // rows (1, 0, 0), (0, 0, 1), (0, -1, 0) and takes u to (0, 1, 0).
        level = cv::Matx33d::eye() + vx + vx * vx * ((1.0 - c) / v2);
    } else if (c < 0) {
        // With u pointing along -Y the cross product vanishes and gives no axis, so a half turn
        // about X is used. With u along +Y the identity stays.
        level = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    }
    for (auto& camera : cameras) {
        cv::Mat r;
        camera.R.convertTo(r, CV_64F);
        // Multiplying from the left applies the levelling after the camera's own rotation, in the
        // destination system. The result goes back to CV_32F, the depth
        // camerasFromInputCalibration gave it.
        cv::Mat rotated = cv::Mat(level) * r;
        rotated.convertTo(camera.R, CV_32F);
    }
    return level;
}

// The panorama's pose in the inputs' common destination system: its origin is the mean camera
// position, so cameras at x = 0 and x = 10 cm give x = 5. An empty list skips the division but
// makes at(0) throw.
Extrinsics calibratedPanoramaExtrinsics(const std::vector<ImgTransformation>& inputs, const cv::Matx33d& levelling) {
    cv::Vec3d mean(0, 0, 0);
    for (const auto& input : inputs) {
        const auto t = input.getExtrinsics().getTranslationVector(false, LengthUnit::CENTIMETER);
        mean += cv::Vec3d(t.at(0), t.at(1), t.at(2));
    }
    if (!inputs.empty()) mean *= 1.0 / static_cast<double>(inputs.size());
    Extrinsics::Matrix4 m{};
    for (int i = 0; i < 3; ++i) {
        // The indices are swapped on purpose: levelling leads from the destination system to the
        // panorama, and its transpose, the inverse of a rotation, leads back.
        for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(levelling(j, i));
        m[i][3] = static_cast<float>(mean[i]);
    }
    m[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    const auto first = inputs.at(0).getExtrinsics();
    Extrinsics result(m, first.toCameraSocket, LengthUnit::CENTIMETER);
    result.toDeviceId = first.toDeviceId;
    return result;
}

}  // namespace tavk::node
