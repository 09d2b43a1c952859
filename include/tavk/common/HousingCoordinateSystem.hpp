#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

namespace tavk {

/// A frame of a device housing: its camera sockets, the front points before them, VESA mounts and the IMU.
enum class HousingCoordinateSystem : int32_t {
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
    FRONT_CAM_A = 10,
    FRONT_CAM_B,
    FRONT_CAM_C,
    FRONT_CAM_D,
    FRONT_CAM_E,
    FRONT_CAM_F,
    FRONT_CAM_G,
    FRONT_CAM_H,
    FRONT_CAM_I,
    FRONT_CAM_J,
    VESA_A = 20,
    VESA_B,
    VESA_C,
    VESA_D,
    VESA_E,
    VESA_F,
    VESA_G,
    VESA_H,
    VESA_I,
    VESA_J,
    IMU = 30,
};

/// The enumerator's name, "UNKNOWN" for any other value.
TAVK_API std::string toString(HousingCoordinateSystem system);

}  // namespace tavk
