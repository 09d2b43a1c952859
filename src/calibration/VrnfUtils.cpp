/*
 * Translates calibrations, images and settings between the tavk types and those of the vrnf
 * library, and works out how calibrated sockets are linked. On the way out, a camera's pose
 * relative to the chosen base is computed in metres, split into rotation and translation, and
 * packed with the lens data into a library handle. On the way back, a handle becomes a 4x4
 * transform, which can be stored as the housing pose in centimetres. The functions keep no state
 * between calls. Unsuitable input mostly ends in an exception, which callers must expect.
 */
#include "calibration/VrnfUtils.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "tavk/utility/Matrix.hpp"

namespace tavk::node {

// Orders the calibrated sockets by following each one's toCameraSocket link from the head, the one
// socket that no other refers to, until AUTO ends the chain. With CAM_B to CAM_C, CAM_C to CAM_A
// and CAM_A to AUTO, the head is CAM_B and the result is CAM_B, CAM_C, CAM_A. The result is never
// empty, because a record without cameras has no head and throws.
std::vector<CameraBoardSocket> VrnfUtils::buildSocketConnection(const EepromData& data) {
    std::set<CameraBoardSocket> referenced;
    for (const auto& [socket, info] : data.cameraData) {
        if (info.extrinsics.toCameraSocket != CameraBoardSocket::AUTO) referenced.insert(info.extrinsics.toCameraSocket);
    }
    std::vector<CameraBoardSocket> heads;
    for (const auto& [socket, info] : data.cameraData) {
        if (!referenced.count(socket)) heads.push_back(socket);
    }
    // No head means an empty record or links that only form loops; several heads mean separate or
    // merging chains.
    if (heads.size() != 1) throw std::runtime_error("Calibration must contain a single socketConnection head.");
    std::vector<CameraBoardSocket> chain;
    for (auto current = heads.front(); current != CameraBoardSocket::AUTO;) {
        // Without this test, a chain that runs into a loop would never reach AUTO and the walk
        // would not end.
        if (std::find(chain.begin(), chain.end(), current) != chain.end()) {
            throw std::runtime_error("Cyclic socketConnection detected in calibration.");
        }
        const auto it = data.cameraData.find(current);
        if (it == data.cameraData.end()) {
            throw std::runtime_error("socketConnection references a socket missing from calibration.");
        }
        chain.push_back(current);
        current = it->second.extrinsics.toCameraSocket;
    }
    // One head can still leave sockets out, namely when some others form a loop of their own apart
    // from the chain.
    if (chain.size() < data.cameraData.size()) {
        throw std::runtime_error("Calibration socketConnection does not cover all calibrated sockets.");
    }
    return chain;
}

// Gives the transform from the base to the socket, with the translation in metres. A camera base
// uses the stored extrinsics, or the identity when base and socket are the same. A housing base
// has to go through an inversion, because the handler delivers the socket-to-housing direction.
Transform VrnfUtils::computeBaseToSocketTransform(const CalibrationHandler& handler, const CalibrationBase& base,
                                                  CameraBoardSocket socket) {
    if (const auto* baseSocket = std::get_if<CameraBoardSocket>(&base)) {
        if (*baseSocket == socket) {
            return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        }
        return handler.getCameraExtrinsics(*baseSocket, socket, false, LengthUnit::METER);
    }
    auto socketToHousing = handler.getHousingCalibration(socket, HousingCoordinateSystem::AUTO, false, LengthUnit::METER);
    // Inverts in place, so from here on the variable holds the housing-to-socket transform in
    // spite of its name.
    matrix::invertSe3Matrix4x4InPlace(socketToHousing);
    return socketToHousing;
}

std::shared_ptr<vrnf::CameraCalibrationHandle> VrnfUtils::convertTavkCalibrationToVrnf(
    const CalibrationHandler& handler, CalibrationBase base, CameraBoardSocket socket,
    const std::vector<std::vector<float>>& intrinsics, const std::vector<float>& distortion, CameraModel model) {
    // The same base has to be used for all cameras of a device, otherwise their poses would not
    // share one coordinate frame.
    const auto transform = computeBaseToSocketTransform(handler, base, socket);
    const auto t = matrix::extractTranslationVector(transform);
    const auto rotation = matrix::extractRotationMatrix(transform);
    return createVrnfCalibration(matrix::vectorMatrixToMatrix3x3(intrinsics), distortion, rotation, {t[0], t[1], t[2]},
                                 model);
}

namespace {

template <std::size_t N>
std::array<double, N> coefficientsOf(const std::vector<float>& distortion) {
    // Terms beyond the model would be lost silently; stored records often pad with zeros, which
    // lose nothing.
    const bool extraTerms = std::any_of(distortion.begin() + std::min(distortion.size(), N), distortion.end(),
                                        [](float value) { return value != 0.0f; });
    if (extraTerms) {
        throw std::invalid_argument("Too many distortion coefficients: " + std::to_string(distortion.size()) +
                                    " given, the model holds " + std::to_string(N));
    }
    // Starts at zero, so coefficients missing from a short vector count as 0.
    std::array<double, N> out{};
    for (std::size_t i = 0; i < std::min(distortion.size(), N); ++i) out[i] = distortion[i];
    return out;
}

}  // namespace

std::shared_ptr<vrnf::CameraCalibrationHandle> VrnfUtils::createVrnfCalibration(
    const std::array<std::array<float, 3>, 3>& cameraMatrix, const std::vector<float>& distortion,
    const std::vector<std::vector<float>>& rotation, const std::array<float, 3>& translation, CameraModel model) {
    // The library takes the matrix as nine values in row order, so row 1, column 2 lands in k[5].
    double k[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k[r * 3 + c] = cameraMatrix[r][c];
    const auto rvecF = matrix::rotationMatrixToVector(rotation);
    const double rvec[3] = {rvecF.at(0), rvecF.at(1), rvecF.at(2)};
    const double tvec[3] = {translation[0], translation[1], translation[2]};
    vrnf::Distortion lens;
    // The model fixes the number of coefficients, 14 or 4. Other models are refused, as there is
    // no lens type to map them to.
    switch (model) {
        case CameraModel::Perspective: lens = vrnf::PerspectiveDistortion{coefficientsOf<14>(distortion)}; break;
        case CameraModel::Fisheye: lens = vrnf::FisheyeDistortion{coefficientsOf<4>(distortion)}; break;
        default: throw std::runtime_error("Unsupported distortion model");
    }
    return std::make_shared<vrnf::CameraCalibrationHandle>(rvec, tvec, k, lens);
}

// The reverse of createVrnfCalibration for the pose: rotation vector and translation become a 4x4
// matrix again. Units are not changed, so the translation stays in the library's metres.
Transform VrnfUtils::calibrationHandleToTransform(const std::shared_ptr<const vrnf::CameraCalibrationHandle>& handle) {
    double rvec[3];
    double tvec[3];
    handle->getRvec(rvec);
    handle->getTvec(tvec);
    const auto rotation = matrix::rvecToRotationMatrix(rvec);
    const Point3f t(static_cast<float>(tvec[0]), static_cast<float>(tvec[1]), static_cast<float>(tvec[2]));
    return matrix::toVecMatrix4x4(matrix::createTransformationMatrix(rotation, t));
}

void VrnfUtils::setHousingToTavk(CalibrationHandler& handler, const Transform& transform) {
    // What setHousingToHousingOriginExtrinsics does with a translation in metres.
    const auto rotation = matrix::extractRotationMatrix(transform);
    const auto translation = matrix::extractTranslationVector(transform);
    // Both checks come before the handler is touched, so a bad transform throws and leaves the
    // calibration as it was.
    matrix::validateRotationMatrix3x3(rotation);
    if (translation.size() != 3) throw std::runtime_error("Translation vector size should always be 3x1");
    auto data = handler.getEepromData();
    data.housingExtrinsics.rotationMatrix = rotation;
    // The record holds centimetres while the transform is in metres: 0.05 m is stored as 5.
    data.housingExtrinsics.translation = Point3f(translation[0] * 100.0f, translation[1] * 100.0f, translation[2] * 100.0f);
    handler = CalibrationHandler(data);
}

// Copies the pixels into a tightly packed buffer, so the result does not depend on the matrix
// staying alive. An empty matrix or a type other than 8-bit with one or three channels throws.
vrnf::ImageData VrnfUtils::cvMatToImageData(const cv::Mat& mat) {
    if (mat.empty()) throw std::runtime_error("cv::Mat is empty");
    vrnf::ImageData image;
    switch (mat.type()) {
        case CV_8UC1: image.format = vrnf::ImageFormat::GRAY; break;
        case CV_8UC3: image.format = vrnf::ImageFormat::BGR; break;
        default: throw std::runtime_error("Unsupported cv::Mat type: " + std::to_string(mat.type()));
    }
    image.width = static_cast<std::uint32_t>(mat.cols);
    image.height = static_cast<std::uint32_t>(mat.rows);
    const std::size_t rowBytes = static_cast<std::size_t>(mat.cols) * mat.elemSize();
    image.data.resize(rowBytes * static_cast<std::size_t>(mat.rows));
    // Goes row by row because a matrix may have padding between rows. A 640-pixel BGR row holds
    // 1920 bytes, but the next one starts step[0] bytes later, which can be more.
    for (int r = 0; r < mat.rows; ++r) {
        std::copy_n(mat.data + static_cast<std::size_t>(r) * mat.step[0], rowBytes,
                    image.data.data() + static_cast<std::size_t>(r) * rowBytes);
    }
    return image;
}

// Converts by number, so both enums must give the same values to the same modes. The range check
// accepts 0 to 5 and has to grow with the enums.
vrnf::PerformanceMode VrnfUtils::tavkPerformanceModeToVrnfPerformanceMode(VernierFitControl::PerformanceMode mode) {
    const auto value = static_cast<std::int32_t>(mode);
    if (value < 0 || value > 5) throw std::invalid_argument("Unknown PerformanceMode");
    return static_cast<vrnf::PerformanceMode>(value);
}

// Also converts by number, here with 0 to 20 accepted; the two dictionaries must be numbered
// alike.
vrnf::ArucoDictionary VrnfUtils::toVrnfArucoDictionary(ArucoDictionary dictionary) {
    const auto value = static_cast<std::int32_t>(dictionary);
    if (value < 0 || value > 20) throw std::invalid_argument("Unknown ArucoDictionary");
    return static_cast<vrnf::ArucoDictionary>(value);
}

// The length follows the lens model, 14 for perspective and 4 for fisheye, and the values are
// narrowed to float.
std::vector<float> distortionToVector(const vrnf::Distortion& distortion) {
    return std::visit(
        [](const auto& lens) {
            return std::vector<float>(lens.coefficients.begin(), lens.coefficients.end());
        },
        distortion);
}

// Averages the two focal lengths for the given image size, so 800 and 802 give 801.
// sampsonErrorToPixels multiplies by this scale, turning an error of 0.001 into about 0.8 px.
float sampsonErrorScalePx(const CalibrationHandler& handler, CameraBoardSocket socket, std::pair<int, int> size) {
    const auto k = handler.getCameraIntrinsics(socket, size.first, size.second, Point2f(), Point2f(), true);
    return 0.5f * (k.at(0).at(0) + k.at(1).at(1));
}

float sampsonErrorToPixels(float error, float scale) {
    return error * scale;
}

namespace detail {

// Chooses the right camera as reference only on QRNC4, and only if it is clearly closer to CAM_A
// than the left one. Other platforms get the left camera, as does a calibration from which the
// distances cannot be read.
StereoDepthConfig::AlgorithmControl::DepthAlign defaultStereoDepthAlignment(const StereoPair& pair,
                                                                            const CalibrationHandler& handler,
                                                                            Platform platform) {
    using DepthAlign = StereoDepthConfig::AlgorithmControl::DepthAlign;
    constexpr auto rightReference = static_cast<DepthAlign>(1);
    constexpr auto leftReference = static_cast<DepthAlign>(2);
    if (platform != Platform::QRNC4) return leftReference;
    try {
        const auto tL =
            handler.getCameraTranslationVector(pair.left, CameraBoardSocket::CAM_A, false, LengthUnit::CENTIMETER);
        const auto tR =
            handler.getCameraTranslationVector(pair.right, CameraBoardSocket::CAM_A, false, LengthUnit::CENTIMETER);
        const float normL = std::sqrt(tL.at(0) * tL.at(0) + tL.at(1) * tL.at(1) + tL.at(2) * tL.at(2));
        const float normR = std::sqrt(tR.at(0) * tR.at(0) + tR.at(1) * tR.at(1) + tR.at(2) * tR.at(2));
        // Right wins only when its distance is below 80 % of the left one. At 7.5 cm left and 5 cm
        // right, 6 > 5 selects right; at 5 cm each, 4 > 5 fails and left stays.
        return 0.8f * normL / 100.0f > normR / 100.0f ? rightReference : leftReference;
    } catch (const std::exception&) {
        return leftReference;
    }
}

}  // namespace detail

}  // namespace tavk::node
