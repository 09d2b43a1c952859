// Calibration handler: intrinsics, distortion, field of view and lens position of one camera.
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "device/calibration/CalibrationMath.hpp"
#include "tavk/device/CalibrationHandler.hpp"

namespace tavk {
namespace {

constexpr const char* OLD_CALIBRATION =
    "Your device contains old calibration which doesn't include Intrinsic data. Please recalibrate your device";
constexpr const char* NO_CAMERA_DATA_ID = "There is no Camera data available corresponding to the requested cameraID";
constexpr const char* NO_CAMERA_DATA_Id = "There is no Camera data available corresponding to the requested cameraId";

}  // namespace

bool CalibrationHandler::hasCameraCalibration(CameraBoardSocket socket) const {
    return eepromData.version >= 4 && !eepromData.cameraData.empty() && eepromData.cameraData.count(socket) != 0;
}

CalibrationHandler::Matrix CalibrationHandler::getCameraIntrinsics(CameraBoardSocket socket, int resizeWidth,
                                                                   int resizeHeight, Point2f topLeftPixelId,
                                                                   Point2f bottomRightPixelId,
                                                                   bool keepAspectRatio) const {
    if (eepromData.version < 4) throw std::runtime_error(OLD_CALIBRATION);
    if (!hasCameraCalibration(socket)) {
        throw std::runtime_error(
            "Your device contains old calibration which doesn't include Intrinsic data or there is no Camera data "
            "available for the requested cameraID. Please recalibrate your device");
    }
    validateIntrinsicsMatrix(socket);
    const auto& camera = eepromData.cameraData.at(socket);
    Matrix k = camera.intrinsicMatrix;
    const float cW = camera.width;
    const float cH = camera.height;
    const bool scaled = resizeWidth != -1 || resizeHeight != -1;
    float w = 0.0f;
    float h = 0.0f;
    if (scaled) {
        if (resizeWidth == -1) {
            resizeWidth = static_cast<int>(static_cast<float>(static_cast<int>(camera.width) * resizeHeight) / cH);
        } else if (resizeHeight == -1) {
            resizeHeight = static_cast<int>(static_cast<float>(static_cast<int>(camera.height) * resizeWidth) / cW);
        }
        w = static_cast<float>(resizeWidth);
        h = static_cast<float>(resizeHeight);
        auto scaleRows = [&](float sx, float sy) {
            for (auto& v : k[0]) v *= sx;
            for (auto& v : k[1]) v *= sy;
        };
        if (!keepAspectRatio) {
            scaleRows(w / cW, h / cH);
        } else if (w / h <= 1.34f && cW / cH <= 1.778f && cW / cH > 1.5f) {
            // A wide sensor read into a near-square output: fit and centre vertically.
            const float s = std::min(w / cW, h / cH);
            scaleRows(s, s);
            if (h > cH * s) k[1][2] += (h - cH * s) * 0.5f;
        } else {
            // Fill the output and crop the overflow symmetrically.
            float s = h / cH;
            if (w > cW * s) s = w / cW;
            scaleRows(s, s);
            if (cH * s > h) {
                k[1][2] -= (cH * s - h) * 0.5f;
            } else if (cW * s > w) {
                k[0][2] -= (cW * s - w) * 0.5f;
            }
        }
        if (bottomRightPixelId.y > h || bottomRightPixelId.x > w) {
            throw std::runtime_error(
                "Invalid Crop size. Crop width or height is more than the original resized height and width");
        }
    } else if (bottomRightPixelId.y > cH || bottomRightPixelId.x > cW) {
        throw std::runtime_error("Invalid Crop size. Crop width or height is more than the original  height and width");
    }
    if (topLeftPixelId.x > bottomRightPixelId.x || topLeftPixelId.y > bottomRightPixelId.y) {
        throw std::runtime_error("Invalid Crop ratio.");
    }
    k[0][2] -= topLeftPixelId.x;
    k[1][2] -= topLeftPixelId.y;
    return k;
}

CalibrationHandler::Matrix CalibrationHandler::getCameraIntrinsics(CameraBoardSocket socket,
                                                                   std::tuple<int, int> destShape,
                                                                   Point2f topLeftPixelId, Point2f bottomRightPixelId,
                                                                   bool keepAspectRatio) const {
    return getCameraIntrinsics(socket, std::get<0>(destShape), std::get<1>(destShape), topLeftPixelId,
                               bottomRightPixelId, keepAspectRatio);
}

CalibrationHandler::Matrix CalibrationHandler::getCameraIntrinsics(CameraBoardSocket socket, Size2f destShape,
                                                                   Point2f topLeftPixelId, Point2f bottomRightPixelId,
                                                                   bool keepAspectRatio) const {
    return getCameraIntrinsics(socket, static_cast<int>(destShape.width), static_cast<int>(destShape.height),
                               topLeftPixelId, bottomRightPixelId, keepAspectRatio);
}

std::tuple<CalibrationHandler::Matrix, int, int> CalibrationHandler::getDefaultIntrinsics(
    CameraBoardSocket socket) const {
    if (eepromData.version < 4) throw std::runtime_error(OLD_CALIBRATION);
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_Id);
    validateIntrinsicsMatrix(socket);
    const auto& camera = eepromData.cameraData.at(socket);
    return {camera.intrinsicMatrix, static_cast<int>(camera.width), static_cast<int>(camera.height)};
}

void CalibrationHandler::setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, int width, int height) {
    if (!impl::calib::isValidIntrinsicsMatrix(intrinsics)) {
        throw std::runtime_error("Invalid Intrinsic Matrix entered: " + nlohmann::json(intrinsics).dump());
    }
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        throw std::runtime_error("Invalid calibration resolution entered!!");
    }
    auto& camera = eepromData.cameraData[socket];
    camera.height = static_cast<std::uint16_t>(height);
    camera.width = static_cast<std::uint16_t>(width);
    camera.intrinsicMatrix = std::move(intrinsics);
}

void CalibrationHandler::setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics,
                                             std::tuple<int, int> frameSize) {
    setCameraIntrinsics(socket, std::move(intrinsics), std::get<0>(frameSize), std::get<1>(frameSize));
}

void CalibrationHandler::setCameraIntrinsics(CameraBoardSocket socket, Matrix intrinsics, Size2f frameSize) {
    for (const float v : {frameSize.width, frameSize.height}) {
        if (!std::isfinite(v) || v <= 0.0f || v > 65535.0f || v != std::trunc(v)) {
            throw std::runtime_error("Invalid calibration resolution entered!!");
        }
    }
    setCameraIntrinsics(socket, std::move(intrinsics), static_cast<int>(frameSize.width),
                        static_cast<int>(frameSize.height));
}

std::uint32_t CalibrationHandler::getSourceWidth(CameraBoardSocket socket) const {
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_Id);
    return eepromData.cameraData.at(socket).width;
}

std::uint32_t CalibrationHandler::getSourceHeight(CameraBoardSocket socket) const {
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_Id);
    return eepromData.cameraData.at(socket).height;
}

std::vector<float> CalibrationHandler::getDistortionCoefficients(CameraBoardSocket socket) const {
    if (eepromData.version < 4) throw std::runtime_error(OLD_CALIBRATION);
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_ID);
    validateIntrinsicsMatrix(socket);
    const auto& camera = eepromData.cameraData.at(socket);
    if (camera.cameraType == CameraModel::Fisheye) {
        // k1..k4; coefficients that were never stored count as zero.
        std::vector<float> k(4, 0.0f);
        for (std::size_t i = 0; i < 4 && i < camera.distortionCoeff.size(); ++i) k[i] = camera.distortionCoeff[i];
        return k;
    }
    return camera.distortionCoeff;
}

void CalibrationHandler::setDistortionCoefficients(CameraBoardSocket socket, std::vector<float> coefficients) {
    if (coefficients.size() > 14) throw std::runtime_error("Too many distortion coefficients! Max is 14.");
    eepromData.cameraData[socket].distortionCoeff = std::move(coefficients);
}

CameraModel CalibrationHandler::getDistortionModel(CameraBoardSocket socket) const {
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_ID);
    return eepromData.cameraData.at(socket).cameraType;
}

void CalibrationHandler::setCameraType(CameraBoardSocket socket, CameraModel model) {
    eepromData.cameraData[socket].cameraType = model;
}

float CalibrationHandler::getFov(CameraBoardSocket socket, bool useSpec) const {
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_ID);
    if (useSpec) return eepromData.cameraData.at(socket).specHfovDeg;
    const auto [k, width, height] = getDefaultIntrinsics(socket);
    (void)height;
    return std::atan(static_cast<float>(width) * 0.5f / k[0][0]) * 114.59155f;
}

void CalibrationHandler::setFov(CameraBoardSocket socket, float hfov) {
    eepromData.cameraData[socket].specHfovDeg = hfov;
}

std::uint8_t CalibrationHandler::getLensPosition(CameraBoardSocket socket) const {
    if (!hasCameraCalibration(socket)) throw std::runtime_error(NO_CAMERA_DATA_ID);
    return eepromData.cameraData.at(socket).lensPosition;
}

void CalibrationHandler::setLensPosition(CameraBoardSocket socket, std::uint8_t lensPosition) {
    eepromData.cameraData[socket].lensPosition = lensPosition;
}

// CBA handler: the same operations bound to the socket CBA.
using CBA = CBACalibrationHandler;
constexpr auto CBA_SOCKET = CameraBoardSocket::CBA;

CBA::Matrix CBA::getCameraIntrinsics(int resizeWidth, int resizeHeight, Point2f topLeftPixelId,
                                     Point2f bottomRightPixelId, bool keepAspectRatio) const {
    return CalibrationHandler::getCameraIntrinsics(CBA_SOCKET, resizeWidth, resizeHeight, topLeftPixelId,
                                                   bottomRightPixelId, keepAspectRatio);
}
CBA::Matrix CBA::getCameraIntrinsics(std::tuple<int, int> destShape, Point2f topLeftPixelId, Point2f bottomRightPixelId,
                                     bool keepAspectRatio) const {
    return CalibrationHandler::getCameraIntrinsics(CBA_SOCKET, destShape, topLeftPixelId, bottomRightPixelId,
                                                   keepAspectRatio);
}
CBA::Matrix CBA::getCameraIntrinsics(Size2f destShape, Point2f topLeftPixelId, Point2f bottomRightPixelId,
                                     bool keepAspectRatio) const {
    return CalibrationHandler::getCameraIntrinsics(CBA_SOCKET, destShape, topLeftPixelId, bottomRightPixelId,
                                                   keepAspectRatio);
}
std::tuple<CBA::Matrix, int, int> CBA::getDefaultIntrinsics() const {
    return CalibrationHandler::getDefaultIntrinsics(CBA_SOCKET);
}
void CBA::setCameraIntrinsics(Matrix intrinsics, int width, int height) {
    CalibrationHandler::setCameraIntrinsics(CBA_SOCKET, std::move(intrinsics), width, height);
}
void CBA::setCameraIntrinsics(Matrix intrinsics, std::tuple<int, int> frameSize) {
    CalibrationHandler::setCameraIntrinsics(CBA_SOCKET, std::move(intrinsics), frameSize);
}
void CBA::setCameraIntrinsics(Matrix intrinsics, Size2f frameSize) {
    CalibrationHandler::setCameraIntrinsics(CBA_SOCKET, std::move(intrinsics), frameSize);
}
std::uint32_t CBA::getSourceWidth() const {
    return CalibrationHandler::getSourceWidth(CBA_SOCKET);
}
std::uint32_t CBA::getSourceHeight() const {
    return CalibrationHandler::getSourceHeight(CBA_SOCKET);
}
std::vector<float> CBA::getDistortionCoefficients() const {
    return CalibrationHandler::getDistortionCoefficients(CBA_SOCKET);
}
void CBA::setDistortionCoefficients(const std::vector<float>& coefficients) {
    CalibrationHandler::setDistortionCoefficients(CBA_SOCKET, coefficients);
}
CameraModel CBA::getDistortionModel() const {
    return CalibrationHandler::getDistortionModel(CBA_SOCKET);
}
void CBA::setCameraType(CameraModel model) {
    CalibrationHandler::setCameraType(CBA_SOCKET, model);
}
float CBA::getFov(bool useSpec) const {
    return CalibrationHandler::getFov(CBA_SOCKET, useSpec);
}
void CBA::setFov(float hfov) {
    CalibrationHandler::setFov(CBA_SOCKET, hfov);
}
std::uint8_t CBA::getLensPosition() const {
    return CalibrationHandler::getLensPosition(CBA_SOCKET);
}
void CBA::setLensPosition(std::uint8_t lensPosition) {
    CalibrationHandler::setLensPosition(CBA_SOCKET, lensPosition);
}

}  // namespace tavk
