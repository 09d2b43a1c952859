#pragma once

#include <cstdint>

namespace tavk {

/// A camera frame event that a camera can report.
enum class FrameEvent : std::int32_t {
    NONE = 0,           ///< no event
    READOUT_START = 1,  ///< the sensor starts reading a frame out
    READOUT_END = 2,    ///< the sensor has read a frame out
};

}  // namespace tavk
