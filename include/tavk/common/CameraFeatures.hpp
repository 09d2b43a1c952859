#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraImageOrientation.hpp"
#include "tavk/common/CameraSensorType.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One sensor mode: its size, frame-rate span, the part of the sensor it sees, and its kind.
struct TAVK_API CameraSensorConfig {
    std::int32_t width = -1;                         ///< output width, pixels
    std::int32_t height = -1;                        ///< output height, pixels
    float minFps = -1.0f;                            ///< lowest frame rate of the mode
    float maxFps = -1.0f;                            ///< highest frame rate of the mode
    Rect fov;                                        ///< the part of the full sensor the mode reads, normalized
    CameraSensorType type = CameraSensorType::AUTO;  ///< colour, grey, ToF or thermal
    bool hdr = false;                                ///< a high-dynamic-range mode
    bool hfr = false;                                ///< a high-frame-rate mode

    TAVK_MEMBER_LIST(CameraSensorConfig, width, height, minFps, maxFps, fov, type, hdr, hfr)
};

/// The camera on one socket as the device reports it. The JSON keys are shared with the device
/// calls that list and override camera features and with recordings' camera information.
struct TAVK_API CameraFeatures {
    CameraBoardSocket socket = CameraBoardSocket::AUTO;  ///< where the camera is connected
    std::string sensorName;                              ///< the sensor chip's name
    /// Full sensor size.
    std::int32_t width = -1;                                            ///< full sensor width, pixels
    std::int32_t height = -1;                                           ///< full sensor height, pixels
    CameraImageOrientation orientation = CameraImageOrientation::AUTO;  ///< how the camera is mounted
    std::vector<CameraSensorType> supportedTypes;                       ///< what the sensor can deliver
    bool hasAutofocusIC = false;                                        ///< a focus driver chip is fitted
    bool hasAutofocus = false;                                          ///< the camera can focus automatically
    std::string name;                                                   ///< the camera's name on this board
    std::vector<std::string> additionalNames;                           ///< further names of the camera
    std::vector<CameraSensorConfig> configs;                            ///< the sensor modes
    std::optional<CameraSensorConfig> calibrationResolution;  ///< the mode the camera was calibrated at, when known

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CameraFeatures, socket, sensorName, width, height, orientation, supportedTypes, hasAutofocusIC,
                     hasAutofocus, name, additionalNames, configs, calibrationResolution)
};

}  // namespace tavk
