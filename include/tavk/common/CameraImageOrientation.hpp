#pragma once

#include <cstdint>

namespace tavk {

/// Orientation of a camera's image; the host stores and forwards it without interpreting it.
enum class CameraImageOrientation : std::int32_t {
    AUTO = -1,
    NORMAL = 0,
    HORIZONTAL_MIRROR = 1,
    VERTICAL_FLIP = 2,
    ROTATE_180_DEG = 3
};

}  // namespace tavk
