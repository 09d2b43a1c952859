#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the sensor nodes that are not plain cameras (time of flight, thermal, IMU) and
// of the video encoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraImageOrientation.hpp"
#include "tavk/pipeline/datatype/ThermalConfig.hpp"
#include "tavk/pipeline/datatype/ToFConfig.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Settings of the time-of-flight node (node::ToF).
struct TAVK_API ToFProperties : PropertiesSerializable<Properties, ToFProperties> {
    /// Configuration the sensor starts with; only the configuration's own members travel.
    ToFConfig initialConfig;
    std::int32_t numFramesPool = 4;         ///< frames in the output pool
    std::optional<std::int32_t> numShaves;  ///< SHAVE vector cores for the processing; empty: not set
    std::vector<std::int32_t> warpHwIds;    ///< ids of the hardware warp engines to use
    bool enableUndistortion = false;        ///< undistort the output
    /// Socket of the sensor; the build step replaces AUTO by the first socket with a
    /// time-of-flight sensor that no other node of the pipeline uses.
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    std::string cameraName;  ///< name of the camera; empty: none
    /// Image orientation, passed to the device as set.
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    float fps = 0.0f;                   ///< frame rate in frames per second; 0: none requested
    std::int32_t numFramesPoolRaw = 3;  ///< frames in the raw pool

    TAVK_MEMBER_LIST(ToFProperties, initialConfig, numFramesPool, numShaves, warpHwIds, enableUndistortion, boardSocket,
                     cameraName, imageOrientation, fps, numFramesPoolRaw)
};

/// Settings of the thermal camera node (node::Thermal).
struct TAVK_API ThermalProperties : PropertiesSerializable<Properties, ThermalProperties> {
    /// Configuration the sensor starts with; only the configuration's own members travel.
    ThermalConfig initialConfig;
    std::int32_t numFramesPool = 4;  ///< frames in the output pool
    /// Socket of the sensor; the build step replaces AUTO by CAM_E when a thermal sensor sits there.
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    float fps = 25.0f;  ///< frame rate in frames per second

    TAVK_MEMBER_LIST(ThermalProperties, initialConfig, numFramesPool, boardSocket, fps)
};

/// A report of the IMU; the values are the sensor hub's report ids and pass to the device
/// unchanged.
enum class IMUSensor : std::int32_t {
    ACCELEROMETER_RAW = 0x14,                     ///< accelerometer, raw readings
    ACCELEROMETER = 0x01,                         ///< calibrated acceleration, gravity included
    LINEAR_ACCELERATION = 0x04,                   ///< acceleration without gravity
    GRAVITY = 0x06,                               ///< the gravity vector alone
    GYROSCOPE_RAW = 0x15,                         ///< gyroscope, raw readings
    GYROSCOPE_CALIBRATED = 0x02,                  ///< calibrated angular rate
    GYROSCOPE_UNCALIBRATED = 0x07,                ///< angular rate without calibration applied
    MAGNETOMETER_RAW = 0x16,                      ///< magnetometer, raw readings
    MAGNETOMETER_CALIBRATED = 0x03,               ///< calibrated magnetic field
    MAGNETOMETER_UNCALIBRATED = 0x0f,             ///< magnetic field without calibration applied
    ROTATION_VECTOR = 0x05,                       ///< orientation from accelerometer, gyroscope and magnetometer
    GAME_ROTATION_VECTOR = 0x08,                  ///< orientation without the magnetometer
    GEOMAGNETIC_ROTATION_VECTOR = 0x09,           ///< orientation from accelerometer and magnetometer
    ARVR_STABILIZED_ROTATION_VECTOR = 0x28,       ///< rotation vector smoothed for AR/VR use
    ARVR_STABILIZED_GAME_ROTATION_VECTOR = 0x29,  ///< game rotation vector smoothed for AR/VR use
};

/// One enabled IMU sensor with its report settings.
struct TAVK_API IMUSensorConfig {
    bool sensitivityEnabled = false;      ///< change-sensitivity reporting is on
    bool sensitivityRelative = false;     ///< changeSensitivity is a relative value
    std::uint16_t changeSensitivity = 0;  ///< the change sensitivity
    std::uint32_t reportRate = 100;       ///< reports per second (Hz)
    IMUSensor sensorId{};                 ///< which report

    TAVK_MEMBER_LIST(IMUSensorConfig, sensitivityEnabled, sensitivityRelative, changeSensitivity, reportRate, sensorId)
};

/// Settings of the IMU node (node::IMU).
struct TAVK_API IMUProperties : PropertiesSerializable<Properties, IMUProperties> {
    std::vector<IMUSensorConfig> imuSensors;  ///< the reports to send, each with its settings
    /// Batch report threshold, in reports.
    std::int32_t batchReportThreshold = 1;
    std::int32_t maxBatchReports = 5;                  ///< most reports in one batch
    std::optional<bool> enableFirmwareUpdate = false;  ///< allow the IMU firmware update

    TAVK_MEMBER_LIST(IMUProperties, imuSensors, batchReportThreshold, maxBatchReports, enableFirmwareUpdate)
};

/// Settings of the video encoder node (node::VideoEncoder).
struct TAVK_API VideoEncoderProperties : PropertiesSerializable<Properties, VideoEncoderProperties> {
    /// Codec and profile.
    enum class Profile : std::int32_t {
        H264_BASELINE = 0,  ///< H.264, baseline profile
        H264_HIGH = 1,      ///< H.264, high profile
        H264_MAIN = 2,      ///< H.264, main profile
        H265_MAIN = 3,      ///< H.265, main profile
        MJPEG = 4           ///< motion JPEG (each frame a JPEG picture)
    };
    /// Rate control of the encoder; values other than CBR are the device's.
    enum class RateControlMode : std::int32_t {
        CBR = 0,  ///< constant bit rate
        VBR = 1   ///< variable bit rate
    };

    std::int32_t bitrate = 0;                             ///< target bit rate in bits per second
    std::int32_t keyframeFrequency = 30;                  ///< frames from one key frame to the next
    std::int32_t maxBitrate = 0;                          ///< highest bit rate in bits per second
    std::int32_t numBFrames = 0;                          ///< B-frames between reference frames
    std::uint32_t numFramesPool = 0;                      ///< frames in the output pool
    std::int32_t outputFrameSize = 0;                     ///< largest size in bytes of one encoded frame
    Profile profile = Profile::H264_BASELINE;             ///< codec and profile
    std::int32_t quality = 80;                            ///< coding quality (the JPEG quality for MJPEG)
    bool lossless = false;                                ///< lossless coding
    RateControlMode rateCtrlMode = RateControlMode::CBR;  ///< rate control
    float frameRate = 30.0f;                              ///< frame rate of the input stream in frames per second

    TAVK_MEMBER_LIST(VideoEncoderProperties, bitrate, keyframeFrequency, maxBitrate, numBFrames, numFramesPool,
                     outputFrameSize, profile, quality, lossless, rateCtrlMode, frameRate)
};

}  // namespace tavk
