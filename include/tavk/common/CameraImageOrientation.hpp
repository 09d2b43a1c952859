#pragma once

#include <cstdint>

namespace tavk {

/// Orientation of a camera's image; the host stores and forwards it without interpreting it.
enum class CameraImageOrientation : std::int32_t {
    AUTO = -1,              ///< the device's default for the camera
    NORMAL = 0,             ///< as the sensor reads it
    HORIZONTAL_MIRROR = 1,  ///< mirrored left to right
    VERTICAL_FLIP = 2,      ///< flipped top to bottom
    ROTATE_180_DEG = 3      ///< turned by 180 degrees
};

}  // namespace tavk
