#pragma once

#include "tavk/utility/Export.hpp"
// The device calibration record kept in EEPROM and its nested records. One member list per
// record drives the wire form and the JSON (calibration file) form.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Calibration of one camera.
struct TAVK_API CameraInfo {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t lensPosition = 0;
    std::vector<std::vector<float>> intrinsicMatrix;
    std::vector<float> distortionCoeff;
    Extrinsics extrinsics;
    float specHfovDeg = 0.0f;
    CameraModel cameraType = CameraModel::Perspective;

    std::string str() const;

    TAVK_MEMBER_LIST(CameraInfo, cameraType, width, height, specHfovDeg, lensPosition, intrinsicMatrix, distortionCoeff,
                     extrinsics)
};

/// Rectification rotations of the stereo pair and its two sockets.
struct TAVK_API StereoRectification {
    std::vector<std::vector<float>> rectifiedRotationLeft;
    std::vector<std::vector<float>> rectifiedRotationRight;
    CameraBoardSocket leftCameraSocket = CameraBoardSocket::AUTO;
    CameraBoardSocket rightCameraSocket = CameraBoardSocket::AUTO;

    TAVK_MEMBER_LIST(StereoRectification, rectifiedRotationLeft, rectifiedRotationRight, leftCameraSocket,
                     rightCameraSocket)
};

/// A stereo pair of cameras.
struct TAVK_API StereoPair {
    CameraBoardSocket left = CameraBoardSocket::AUTO;
    CameraBoardSocket right = CameraBoardSocket::AUTO;
    float baseline = 0.0f;
    bool isVertical = false;

    std::string str() const;

    TAVK_MEMBER_LIST(StereoPair, left, right, baseline, isVertical)
};

/// Noise figures of one accelerometer axis.
struct TAVK_API AccelAxisNoiseParams {
    float noiseDensity = 0.0f;
    float randomWalk = 0.0f;
    float biasStability = 0.0f;
    std::string str() const;
    TAVK_MEMBER_LIST(AccelAxisNoiseParams, noiseDensity, randomWalk, biasStability)
};

/// Noise figures of one gyroscope axis.
struct TAVK_API GyroAxisNoiseParams {
    float noiseDensity = 0.0f;
    float randomWalk = 0.0f;
    float biasStability = 0.0f;
    std::string str() const;
    TAVK_MEMBER_LIST(GyroAxisNoiseParams, noiseDensity, randomWalk, biasStability)
};

struct TAVK_API AccelerometerNoiseParams {
    AccelAxisNoiseParams x, y, z;
    std::string str() const;
    TAVK_MEMBER_LIST(AccelerometerNoiseParams, x, y, z)
};

struct TAVK_API GyroscopeNoiseParams {
    GyroAxisNoiseParams x, y, z;
    std::string str() const;
    TAVK_MEMBER_LIST(GyroscopeNoiseParams, x, y, z)
};

/// Noise model of the IMU.
struct TAVK_API ImuNoiseParameters {
    std::string name;
    AccelerometerNoiseParams accelerometer;
    GyroscopeNoiseParams gyroscope;
    std::string str() const;
    TAVK_MEMBER_LIST(ImuNoiseParameters, name, accelerometer, gyroscope)
};

/// IMU noise model and the accelerometer and gyroscope corrections, each 3x4 [Q|b].
struct TAVK_API ImuCalibrationParams {
    ImuNoiseParameters noise;
    std::vector<std::vector<float>> accelerometer{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::vector<std::vector<float>> gyroscope{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::string str() const;
    TAVK_MEMBER_LIST(ImuCalibrationParams, noise, accelerometer, gyroscope)
};

/// The calibration and identity record of a device. Read tolerantly from JSON: absent keys keep
/// their current values. Camera entries are kept sorted by socket, so files and wire bytes come
/// out in one reproducible order.
struct TAVK_API EepromData {
    std::uint32_t version = 7;
    std::string productName, boardCustom, boardName, boardRev, boardConf, hardwareConf, deviceName, batchName;
    std::uint64_t batchTime = 0;
    std::uint32_t boardOptions = 0;
    std::map<CameraBoardSocket, CameraInfo> cameraData;
    StereoRectification stereoRectificationData;
    Extrinsics imuExtrinsics;
    Extrinsics housingExtrinsics;
    std::vector<std::uint8_t> miscellaneousData;
    bool stereoUseSpecTranslation = true;
    bool stereoEnableDistortionCorrection = false;
    CameraBoardSocket verticalCameraSocket = CameraBoardSocket::AUTO;
    ImuCalibrationParams imuCalibrationParams;

    TAVK_MEMBER_LIST_TOLERANT(EepromData, version, boardCustom, boardName, boardRev, boardConf, hardwareConf,
                              productName, deviceName, batchName, batchTime, boardOptions, cameraData,
                              stereoRectificationData, imuExtrinsics, housingExtrinsics, miscellaneousData,
                              stereoUseSpecTranslation, stereoEnableDistortionCorrection, verticalCameraSocket,
                              imuCalibrationParams)
};

/// Text of a socket: "AUTO", "CAM_A" .. "CAM_J", "CBA", or "UNKNOWN".
TAVK_API std::string toString(CameraBoardSocket socket);

}  // namespace tavk
