#pragma once

#include <cstdint>

namespace tavk {

/// Kind of image sensor on a camera socket. Stereo pairs are built from COLOR and MONO sensors.
enum class CameraSensorType : std::int32_t {
    AUTO = -1,    ///< whatever the socket holds
    COLOR = 0,    ///< a colour sensor
    MONO = 1,     ///< a grey sensor
    TOF = 2,      ///< a time-of-flight depth sensor
    THERMAL = 3,  ///< a thermal sensor
};

}  // namespace tavk
