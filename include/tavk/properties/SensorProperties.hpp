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

struct TAVK_API ToFProperties : PropertiesSerializable<Properties, ToFProperties> {
    ToFConfig initialConfig;  ///< only the configuration's own members travel
    std::int32_t numFramesPool = 4;
    std::optional<std::int32_t> numShaves;
    std::vector<std::int32_t> warpHwIds;
    bool enableUndistortion = false;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    std::string cameraName;
    CameraImageOrientation imageOrientation = CameraImageOrientation::AUTO;
    float fps = 0.0f;  ///< 0: none requested
    std::int32_t numFramesPoolRaw = 3;

    TAVK_MEMBER_LIST(ToFProperties, initialConfig, numFramesPool, numShaves, warpHwIds, enableUndistortion, boardSocket,
                     cameraName, imageOrientation, fps, numFramesPoolRaw)
};

struct TAVK_API ThermalProperties : PropertiesSerializable<Properties, ThermalProperties> {
    ThermalConfig initialConfig;
    std::int32_t numFramesPool = 4;
    CameraBoardSocket boardSocket = CameraBoardSocket::AUTO;
    float fps = 25.0f;

    TAVK_MEMBER_LIST(ThermalProperties, initialConfig, numFramesPool, boardSocket, fps)
};

/// A report of the IMU; the values are the sensor hub's report ids and pass to the device
/// unchanged.
enum class IMUSensor : std::int32_t {
    ACCELEROMETER_RAW = 0x14,
    ACCELEROMETER = 0x01,
    LINEAR_ACCELERATION = 0x04,
    GRAVITY = 0x06,
    GYROSCOPE_RAW = 0x15,
    GYROSCOPE_CALIBRATED = 0x02,
    GYROSCOPE_UNCALIBRATED = 0x07,
    MAGNETOMETER_RAW = 0x16,
    MAGNETOMETER_CALIBRATED = 0x03,
    MAGNETOMETER_UNCALIBRATED = 0x0f,
    ROTATION_VECTOR = 0x05,
    GAME_ROTATION_VECTOR = 0x08,
    GEOMAGNETIC_ROTATION_VECTOR = 0x09,
    ARVR_STABILIZED_ROTATION_VECTOR = 0x28,
    ARVR_STABILIZED_GAME_ROTATION_VECTOR = 0x29,
};

/// One enabled IMU sensor with its report settings.
struct TAVK_API IMUSensorConfig {
    bool sensitivityEnabled = false;
    bool sensitivityRelative = false;
    std::uint16_t changeSensitivity = 0;
    std::uint32_t reportRate = 100;  ///< Hz
    IMUSensor sensorId{};

    TAVK_MEMBER_LIST(IMUSensorConfig, sensitivityEnabled, sensitivityRelative, changeSensitivity, reportRate, sensorId)
};

struct TAVK_API IMUProperties : PropertiesSerializable<Properties, IMUProperties> {
    std::vector<IMUSensorConfig> imuSensors;
    std::int32_t batchReportThreshold = 1;
    std::int32_t maxBatchReports = 5;
    std::optional<bool> enableFirmwareUpdate = false;

    TAVK_MEMBER_LIST(IMUProperties, imuSensors, batchReportThreshold, maxBatchReports, enableFirmwareUpdate)
};

struct TAVK_API VideoEncoderProperties : PropertiesSerializable<Properties, VideoEncoderProperties> {
    enum class Profile : std::int32_t { H264_BASELINE = 0, H264_HIGH = 1, H264_MAIN = 2, H265_MAIN = 3, MJPEG = 4 };
    /// Rate control of the encoder; values other than CBR are the device's.
    enum class RateControlMode : std::int32_t { CBR = 0, VBR = 1 };

    std::int32_t bitrate = 0;  ///< bits per second
    std::int32_t keyframeFrequency = 30;
    std::int32_t maxBitrate = 0;
    std::int32_t numBFrames = 0;
    std::uint32_t numFramesPool = 0;
    std::int32_t outputFrameSize = 0;
    Profile profile = Profile::H264_BASELINE;
    std::int32_t quality = 80;
    bool lossless = false;
    RateControlMode rateCtrlMode = RateControlMode::CBR;
    float frameRate = 30.0f;

    TAVK_MEMBER_LIST(VideoEncoderProperties, bitrate, keyframeFrequency, maxBitrate, numBFrames, numFramesPool,
                     outputFrameSize, profile, quality, lossless, rateCtrlMode, frameRate)
};

}  // namespace tavk
