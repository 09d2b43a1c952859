// Calibration handler: camera chains, transforms between cameras, stereo rectification.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "common/math/MatrixMath.hpp"
#include "device/calibration/CalibrationMath.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

using Matrix = CalibrationHandler::Matrix;

/// The link of one camera to its target as a 4x4 transform.
Matrix linkMatrix(const CameraInfo& camera, bool useSpecTranslation) {
    const auto& e = camera.extrinsics;
    if (e.rotationMatrix.empty()) {
        throw std::runtime_error(
            "Defined Extrinsic conenction but rotation matrix is not available. Please cross check your calibration "
            "data configuration.");
    }
    if (e.rotationMatrix.size() != 3 || e.rotationMatrix[0].size() != 3 || e.rotationMatrix[1].size() != 3 ||
        e.rotationMatrix[2].size() != 3) {
        // Rows of another shape cannot form a transform; reading them would run past their end.
        throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    }
    const auto& t = useSpecTranslation ? e.specTranslation : e.translation;
    if (useSpecTranslation && t.x == 0.0f && t.y == 0.0f && t.z == 0.0f) {
        throw std::runtime_error("Cannot use useSpecTranslation argument since specTranslation has {0, 0, 0}");
    }
    return impl::calib::rigid(e.rotationMatrix, t.x, t.y, t.z);
}

std::string socketText(CameraBoardSocket socket) {
    return toString(socket);
}

/// The first cycle met walking each camera's chain in socket order: the camera reached a second
/// time and its target. Walks only; no transform is built, so a chain that cannot be built yet
/// does not hide a cycle further on.
std::optional<std::pair<CameraBoardSocket, CameraBoardSocket>> findCycle(
    const std::map<CameraBoardSocket, CameraInfo>& cameras) {
    for (const auto& entry : cameras) {
        std::set<CameraBoardSocket> visited;
        auto current = entry.first;
        while (true) {
            const auto next = cameras.at(current).extrinsics.toCameraSocket;
            if (!visited.insert(current).second) return std::make_pair(current, next);
            if (next == CameraBoardSocket::AUTO || cameras.count(next) == 0) break;
            current = next;
        }
    }
    return std::nullopt;
}

}  // namespace

Matrix CalibrationHandler::computeExtrinsicMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                                  bool useSpecTranslation) const {
    if (srcCamera == CameraBoardSocket::AUTO || dstCamera == CameraBoardSocket::AUTO) {
        throw std::runtime_error("Invalid cameraId input..");
    }
    if (!hasCameraCalibration(srcCamera)) {
        throw std::runtime_error("There is no Camera data available corresponding to the requested source cameraId");
    }
    if (!hasCameraCalibration(dstCamera)) {
        throw std::runtime_error(
            "There is no Camera data available corresponding to the requested destination cameraId");
    }
    const auto& source = eepromData.cameraData.at(srcCamera);
    const auto next = source.extrinsics.toCameraSocket;
    if (next == dstCamera) return linkMatrix(source, useSpecTranslation);
    const auto rest = computeExtrinsicMatrix(next, dstCamera, useSpecTranslation);
    return impl::calib::matMul(rest, linkMatrix(source, useSpecTranslation));
}

Matrix CalibrationHandler::getExtrinsicsToOrigin(CameraBoardSocket socket, bool useSpecTranslation,
                                                 CameraBoardSocket& originSocket) const {
    if (eepromData.cameraData.count(socket) == 0) {
        logger::error("Camera ID {} does not exist in the calibration data.", static_cast<int>(socket));
        throw std::runtime_error("Camera ID does not exist in the calibration data.");
    }
    std::vector<CameraBoardSocket> visited{socket};
    auto current = socket;
    while (true) {
        const auto next = eepromData.cameraData.at(current).extrinsics.toCameraSocket;
        if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
            throw std::runtime_error("Cyclic extrinsics detected in device calibration data.");
        }
        if (next == CameraBoardSocket::AUTO) {
            originSocket = current;
            if (current == socket) return impl::calib::identity4();
            return computeExtrinsicMatrix(socket, current, useSpecTranslation);
        }
        visited.push_back(next);
        if (eepromData.cameraData.count(next) == 0) {
            logger::error("Invalid camera link detected at camera ID {}.", static_cast<int>(next));
            throw std::runtime_error("Invalid camera link detected.");
        }
        current = next;
    }
}

Matrix CalibrationHandler::getCameraExtrinsics(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera,
                                               bool useSpecTranslation, LengthUnit unit) const {
    if (!hasCameraCalibration(srcCamera)) {
        throw std::runtime_error("There is no Camera data available corresponding to the requested source cameraId");
    }
    if (!hasCameraCalibration(dstCamera)) {
        throw std::runtime_error(
            "There is no Camera data available corresponding to the requested destination cameraId");
    }
    CameraBoardSocket srcOrigin = CameraBoardSocket::AUTO;
    CameraBoardSocket dstOrigin = CameraBoardSocket::AUTO;
    const auto a = getExtrinsicsToOrigin(srcCamera, useSpecTranslation, srcOrigin);
    auto b = getExtrinsicsToOrigin(dstCamera, useSpecTranslation, dstOrigin);
    if (srcOrigin != dstOrigin) {
        throw std::runtime_error("Missing extrinsic link from source camera to to destination camera.");
    }
    impl::calib::invertSe3InPlace(b);
    auto result = impl::calib::matMul(b, a);
    impl::calib::scaleTranslationFromCm(result, unit);
    return result;
}

std::vector<float> CalibrationHandler::getCameraTranslationVector(CameraBoardSocket srcCamera,
                                                                  CameraBoardSocket dstCamera, bool useSpecTranslation,
                                                                  LengthUnit unit) const {
    const auto m = getCameraExtrinsics(srcCamera, dstCamera, useSpecTranslation, unit);
    return {m[0][3], m[1][3], m[2][3]};
}

Matrix CalibrationHandler::getCameraRotationMatrix(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const {
    const auto m = getCameraExtrinsics(srcCamera, dstCamera, false, LengthUnit::CENTIMETER);
    return {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}};
}

float CalibrationHandler::getBaselineDistance(CameraBoardSocket cam1, CameraBoardSocket cam2, bool useSpecTranslation,
                                              LengthUnit unit) const {
    const auto t = getCameraTranslationVector(cam1, cam2, useSpecTranslation, unit);
    return std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
}

float CalibrationHandler::getCameraZAxisAngle(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const {
    const auto r = getCameraRotationMatrix(srcCamera, dstCamera);
    if (r.size() != 3 || r[2].size() != 3) throw std::runtime_error("Invalid 3x3 camera rotation matrix");
    const float c = std::clamp(r[2][2], -1.0f, 1.0f);
    return std::acos(c);
}

CameraBoardSocket CalibrationHandler::getCameraWithLowestId() const {
    if (eepromData.cameraData.empty()) throw std::runtime_error("No camera data available in the calibration data.");
    // The map is ordered by signed socket value.
    return eepromData.cameraData.begin()->first;
}

bool CalibrationHandler::checkExtrinsicsLink(CameraBoardSocket srcCamera, CameraBoardSocket dstCamera) const {
    if (!hasCameraCalibration(srcCamera) || !hasCameraCalibration(dstCamera) || srcCamera == CameraBoardSocket::AUTO) {
        return false;
    }
    std::set<CameraBoardSocket> visited;
    auto current = srcCamera;
    while (visited.insert(current).second) {
        const auto it = eepromData.cameraData.find(current);
        if (it == eepromData.cameraData.end()) return false;
        const auto next = it->second.extrinsics.toCameraSocket;
        if (next == dstCamera) return true;
        if (next == CameraBoardSocket::AUTO) return false;
        current = next;
    }
    return false;  // the chain loops without reaching the destination
}

bool CalibrationHandler::checkSrcLinks(CameraBoardSocket headSocket) const {
    std::set<CameraBoardSocket> visited;
    auto current = headSocket;
    while (current != CameraBoardSocket::AUTO) {
        const auto it = eepromData.cameraData.find(current);
        if (it == eepromData.cameraData.end()) {
            logger::debug(
                "Found link to a CameraID whose camera calibration is not loaded. Please cross check the connection by "
                "creating a json file using eepromToJsonFile(). ");
            return false;
        }
        if (!visited.insert(current).second) {
            logger::debug(
                "Loop found in extrinsics connection. Please cross check that the extrinsics are connected in an "
                "array in single direction by creating a json file using eepromToJsonFile(). ");
            return false;
        }
        current = it->second.extrinsics.toCameraSocket;
    }
    if (visited.size() == eepromData.cameraData.size()) return true;
    logger::debug("Extrinsics between all the cameras is not found with single head and a tail");
    return false;
}

void CalibrationHandler::setCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId,
                                             Matrix rotationMatrix, std::vector<float> translation,
                                             std::vector<float> specTranslation) {
    matrix::validateRotationMatrix3x3(rotationMatrix);
    if (translation.size() != 3) throw std::runtime_error("Translation vector size should always be 3x1");
    if (specTranslation.size() != 3) throw std::runtime_error("specTranslation vector size should always be 3x1");
    Extrinsics extrinsics;
    extrinsics.rotationMatrix = std::move(rotationMatrix);
    extrinsics.translation = Point3f(translation[0], translation[1], translation[2]);
    extrinsics.specTranslation = Point3f(specTranslation[0], specTranslation[1], specTranslation[2]);
    extrinsics.toCameraSocket = destCameraId;
    extrinsics.lengthUnit = LengthUnit::CENTIMETER;

    // Keep what was there, so a refused link leaves the record as it was.
    const auto it = eepromData.cameraData.find(srcCameraId);
    const bool existed = it != eepromData.cameraData.end();
    std::optional<Extrinsics> previous;
    if (existed) previous = it->second.extrinsics;
    eepromData.cameraData[srcCameraId].extrinsics = std::move(extrinsics);

    // Only a cycle is refused; dangling links and several origins are accepted, so links may be
    // set in any order.
    if (const auto cycle = findCycle(eepromData.cameraData)) {
        if (existed) {
            eepromData.cameraData[srcCameraId].extrinsics = std::move(*previous);
        } else {
            eepromData.cameraData.erase(srcCameraId);
        }
        throw std::runtime_error("Extrinsic cycle detected: " + socketText(cycle->first) + " \u2192 " +
                                 socketText(cycle->second));
    }
}

void CalibrationHandler::updateCameraExtrinsics(CameraBoardSocket srcCameraId, CameraBoardSocket destCameraId,
                                                Matrix rotationMatrix, std::vector<float> translation) {
    matrix::validateRotationMatrix3x3(rotationMatrix);
    if (translation.size() != 3) throw std::runtime_error("Translation vector size should always be 3x1");
    const auto it = eepromData.cameraData.find(srcCameraId);
    if (it == eepromData.cameraData.end()) {
        throw std::runtime_error("No existing extrinsics found for the source camera socket");
    }
    auto& extrinsics = it->second.extrinsics;
    if (extrinsics.toCameraSocket == CameraBoardSocket::AUTO) {
        throw std::runtime_error("Cannot overwrite extrinsics for source camera socket " + socketText(srcCameraId) +
                                 " because toCameraSocket is AUTO and there is no existing link to update.");
    }
    if (destCameraId != extrinsics.toCameraSocket) {
        throw std::runtime_error("overwriteExtrinsics crash: source camera socket " + socketText(srcCameraId) +
                                 " has different toCameraSocket " + socketText(extrinsics.toCameraSocket) +
                                 ". Correct link should be set with " +
                                 "setCameraExtrinsics(sourceCameraSocket, destinationCameraSocket, rotationMatrix, "
                                 "translation, specTranslation).");
    }
    extrinsics.rotationMatrix = std::move(rotationMatrix);
    extrinsics.translation = Point3f(translation[0], translation[1], translation[2]);
}

CameraBoardSocket CalibrationHandler::getStereoLeftCameraId() const {
    return eepromData.stereoRectificationData.leftCameraSocket;
}

CameraBoardSocket CalibrationHandler::getStereoRightCameraId() const {
    return eepromData.stereoRectificationData.rightCameraSocket;
}

namespace {

bool is3x3(const Matrix& m) {
    return m.size() == 3 && m[0].size() == 3;
}

}  // namespace

Matrix CalibrationHandler::getStereoLeftRectificationRotation() const {
    const auto& r = eepromData.stereoRectificationData.rectifiedRotationLeft;
    if (!is3x3(r)) throw std::runtime_error("Rectified Rotation Matrix Doesn't exist ");
    return r;
}

Matrix CalibrationHandler::getStereoRightRectificationRotation() const {
    const auto& r = eepromData.stereoRectificationData.rectifiedRotationRight;
    if (!is3x3(r)) throw std::runtime_error("Rectified Rotation Matrix Doesn't exist ");
    return r;
}

void CalibrationHandler::setStereoLeft(CameraBoardSocket cameraId, Matrix rectifiedRotation) {
    if (!is3x3(rectifiedRotation)) throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    eepromData.stereoRectificationData.rectifiedRotationLeft = std::move(rectifiedRotation);
    eepromData.stereoRectificationData.leftCameraSocket = cameraId;
}

void CalibrationHandler::setStereoRight(CameraBoardSocket cameraId, Matrix rectifiedRotation) {
    if (!is3x3(rectifiedRotation)) throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    eepromData.stereoRectificationData.rectifiedRotationRight = std::move(rectifiedRotation);
    eepromData.stereoRectificationData.rightCameraSocket = cameraId;
}

}  // namespace tavk
