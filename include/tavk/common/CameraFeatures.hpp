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
    std::int32_t width = -1;
    std::int32_t height = -1;
    float minFps = -1.0f;
    float maxFps = -1.0f;
    Rect fov;
    CameraSensorType type = CameraSensorType::AUTO;
    bool hdr = false;
    bool hfr = false;

    TAVK_MEMBER_LIST(CameraSensorConfig, width, height, minFps, maxFps, fov, type, hdr, hfr)
};

/// The camera on one socket as the device reports it. The JSON keys are shared with the device
/// calls that list and override camera features and with recordings' camera information.
struct TAVK_API CameraFeatures {
    CameraBoardSocket socket = CameraBoardSocket::AUTO;
    std::string sensorName;
    /// Full sensor size.
    std::int32_t width = -1;
    std::int32_t height = -1;
    CameraImageOrientation orientation = CameraImageOrientation::AUTO;
    std::vector<CameraSensorType> supportedTypes;
    bool hasAutofocusIC = false;
    bool hasAutofocus = false;
    std::string name;
    std::vector<std::string> additionalNames;
    std::vector<CameraSensorConfig> configs;
    std::optional<CameraSensorConfig> calibrationResolution;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(CameraFeatures, socket, sensorName, width, height, orientation, supportedTypes, hasAutofocusIC,
                     hasAutofocus, name, additionalNames, configs, calibrationResolution)
};

}  // namespace tavk
