#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>

namespace tavk {

/// A frame of a device housing: its camera sockets, the front points before them, VESA mounts and the IMU.
enum class HousingCoordinateSystem : int32_t {
    AUTO = -1,         ///< no particular frame: the housing calibration as stored
    CAM_A = 0,         ///< the camera on socket A
    CAM_B,             ///< the camera on socket B
    CAM_C,             ///< the camera on socket C
    CAM_D,             ///< the camera on socket D
    CAM_E,             ///< the camera on socket E
    CAM_F,             ///< the camera on socket F
    CAM_G,             ///< the camera on socket G
    CAM_H,             ///< the camera on socket H
    CAM_I,             ///< the camera on socket I
    CAM_J,             ///< the camera on socket J
    FRONT_CAM_A = 10,  ///< the point on the housing front before camera socket A
    FRONT_CAM_B,       ///< the point on the housing front before camera socket B
    FRONT_CAM_C,       ///< the point on the housing front before camera socket C
    FRONT_CAM_D,       ///< the point on the housing front before camera socket D
    FRONT_CAM_E,       ///< the point on the housing front before camera socket E
    FRONT_CAM_F,       ///< the point on the housing front before camera socket F
    FRONT_CAM_G,       ///< the point on the housing front before camera socket G
    FRONT_CAM_H,       ///< the point on the housing front before camera socket H
    FRONT_CAM_I,       ///< the point on the housing front before camera socket I
    FRONT_CAM_J,       ///< the point on the housing front before camera socket J
    VESA_A = 20,       ///< VESA mount A
    VESA_B,            ///< VESA mount B
    VESA_C,            ///< VESA mount C
    VESA_D,            ///< VESA mount D
    VESA_E,            ///< VESA mount E
    VESA_F,            ///< VESA mount F
    VESA_G,            ///< VESA mount G
    VESA_H,            ///< VESA mount H
    VESA_I,            ///< VESA mount I
    VESA_J,            ///< VESA mount J
    IMU = 30,          ///< the IMU's frame
};

/// The enumerator's name, "UNKNOWN" for any other value.
TAVK_API std::string toString(HousingCoordinateSystem system);

}  // namespace tavk
