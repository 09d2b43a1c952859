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
    std::uint16_t width = 0;                            ///< the calibrated image width, pixels
    std::uint16_t height = 0;                           ///< the calibrated image height, pixels
    std::uint8_t lensPosition = 0;                      ///< the focus position it was calibrated at
    std::vector<std::vector<float>> intrinsicMatrix;    ///< 3 x 3 camera matrix, pixels, rows first
    std::vector<float> distortionCoeff;                 ///< the coefficients of `cameraType`, OpenCV's order
    Extrinsics extrinsics;                              ///< the transform to the next camera of the chain
    float specHfovDeg = 0.0f;                           ///< the design horizontal field of view, degrees
    CameraModel cameraType = CameraModel::Perspective;  ///< the lens model

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CameraInfo, cameraType, width, height, specHfovDeg, lensPosition, intrinsicMatrix, distortionCoeff,
                     extrinsics)
};

/// Rectification rotations of the stereo pair and its two sockets.
struct TAVK_API StereoRectification {
    std::vector<std::vector<float>> rectifiedRotationLeft;          ///< 3 x 3 rectifying rotation of the left camera
    std::vector<std::vector<float>> rectifiedRotationRight;         ///< 3 x 3 rectifying rotation of the right camera
    CameraBoardSocket leftCameraSocket = CameraBoardSocket::AUTO;   ///< the left camera
    CameraBoardSocket rightCameraSocket = CameraBoardSocket::AUTO;  ///< the right camera

    TAVK_MEMBER_LIST(StereoRectification, rectifiedRotationLeft, rectifiedRotationRight, leftCameraSocket,
                     rightCameraSocket)
};

/// A stereo pair of cameras.
struct TAVK_API StereoPair {
    CameraBoardSocket left = CameraBoardSocket::AUTO;   ///< the left (or upper) camera
    CameraBoardSocket right = CameraBoardSocket::AUTO;  ///< the right (or lower) camera
    float baseline = 0.0f;    ///< the cameras' offset along x (along y for a vertical pair), centimetres
    bool isVertical = false;  ///< the cameras sit one above the other

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(StereoPair, left, right, baseline, isVertical)
};

/// Noise figures of one accelerometer axis.
struct TAVK_API AccelAxisNoiseParams {
    float noiseDensity = 0.0f;   ///< white-noise density of the axis
    float randomWalk = 0.0f;     ///< random walk of the axis
    float biasStability = 0.0f;  ///< bias instability of the axis
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(AccelAxisNoiseParams, noiseDensity, randomWalk, biasStability)
};

/// Noise figures of one gyroscope axis.
struct TAVK_API GyroAxisNoiseParams {
    float noiseDensity = 0.0f;   ///< white-noise density of the axis
    float randomWalk = 0.0f;     ///< random walk of the axis
    float biasStability = 0.0f;  ///< bias instability of the axis
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(GyroAxisNoiseParams, noiseDensity, randomWalk, biasStability)
};

/// Noise figures of the accelerometer's three axes.
struct TAVK_API AccelerometerNoiseParams {
    AccelAxisNoiseParams x;  ///< the x axis
    AccelAxisNoiseParams y;  ///< the y axis
    AccelAxisNoiseParams z;  ///< the z axis
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(AccelerometerNoiseParams, x, y, z)
};

/// Noise figures of the gyroscope's three axes.
struct TAVK_API GyroscopeNoiseParams {
    GyroAxisNoiseParams x;  ///< the x axis
    GyroAxisNoiseParams y;  ///< the y axis
    GyroAxisNoiseParams z;  ///< the z axis
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(GyroscopeNoiseParams, x, y, z)
};

/// Noise model of the IMU.
struct TAVK_API ImuNoiseParameters {
    std::string name;                        ///< the IMU model's name
    AccelerometerNoiseParams accelerometer;  ///< accelerometer noise
    GyroscopeNoiseParams gyroscope;          ///< gyroscope noise
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImuNoiseParameters, name, accelerometer, gyroscope)
};

/// IMU noise model and the accelerometer and gyroscope corrections, each 3x4 [Q|b].
struct TAVK_API ImuCalibrationParams {
    ImuNoiseParameters noise;  ///< the noise model
    /// Accelerometer correction [Q|b]: corrected = Q * raw + b; identity by default.
    std::vector<std::vector<float>> accelerometer{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    /// Gyroscope correction [Q|b], as for the accelerometer.
    std::vector<std::vector<float>> gyroscope{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ImuCalibrationParams, noise, accelerometer, gyroscope)
};

/// The calibration and identity record of a device. Read tolerantly from JSON: absent keys keep
/// their current values. Camera entries are kept sorted by socket, so files and wire bytes come
/// out in one reproducible order.
struct TAVK_API EepromData {
    std::uint32_t version = 7;                           ///< the record layout version
    std::string productName;                             ///< the product (housing) name
    std::string boardCustom;                             ///< a board variant's custom tag
    std::string boardName;                               ///< the board's name
    std::string boardRev;                                ///< the board's revision
    std::string boardConf;                               ///< the board's configuration code
    std::string hardwareConf;                            ///< the hardware configuration code
    std::string deviceName;                              ///< the device's name
    std::string batchName;                               ///< the production batch
    std::uint64_t batchTime = 0;                         ///< when the batch was made, seconds since the epoch
    std::uint32_t boardOptions = 0;                      ///< option bits of the board
    std::map<CameraBoardSocket, CameraInfo> cameraData;  ///< per camera socket, its calibration
    StereoRectification stereoRectificationData;         ///< the stereo pair's rectification
    Extrinsics imuExtrinsics;                            ///< the IMU's transform to a camera
    Extrinsics housingExtrinsics;                        ///< the transform from a camera to the housing origin
    std::vector<std::uint8_t> miscellaneousData;         ///< bytes kept for the application
    bool stereoUseSpecTranslation = true;                ///< stereo uses the design translation
    bool stereoEnableDistortionCorrection = false;       ///< stereo depth corrects lens distortion
    CameraBoardSocket verticalCameraSocket = CameraBoardSocket::AUTO;  ///< vertical pair camera; AUTO: none
    ImuCalibrationParams imuCalibrationParams;                         ///< the IMU's noise and corrections

    TAVK_MEMBER_LIST_TOLERANT(EepromData, version, boardCustom, boardName, boardRev, boardConf, hardwareConf,
                              productName, deviceName, batchName, batchTime, boardOptions, cameraData,
                              stereoRectificationData, imuExtrinsics, housingExtrinsics, miscellaneousData,
                              stereoUseSpecTranslation, stereoEnableDistortionCorrection, verticalCameraSocket,
                              imuCalibrationParams)
};

}  // namespace tavk
