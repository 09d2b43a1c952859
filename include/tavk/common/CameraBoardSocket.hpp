#pragma once

#include <cstdint>

namespace tavk {

/// The camera socket of a device.
enum class CameraBoardSocket : std::int32_t {
    AUTO = -1,
    CAM_A = 0,
    CAM_B,
    CAM_C,
    CAM_D,
    CAM_E,
    CAM_F,
    CAM_G,
    CAM_H,
    CAM_I,
    CAM_J,
    CBA = 10,
};

}  // namespace tavk
