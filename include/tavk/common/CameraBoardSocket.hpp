#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tavk {

/// The camera socket of a device: which connector of the board a camera sits on. Printed (and
/// named in record names and messages) as "AUTO", "CAM_A" .. "CAM_J" or "CBA".
enum class CameraBoardSocket : std::int32_t {
    AUTO = -1,  ///< no particular socket: the node or the device picks one
    CAM_A = 0,  ///< socket A
    CAM_B,      ///< socket B
    CAM_C,      ///< socket C
    CAM_D,      ///< socket D
    CAM_E,      ///< socket E
    CAM_F,      ///< socket F
    CAM_G,      ///< socket G
    CAM_H,      ///< socket H
    CAM_I,      ///< socket I
    CAM_J,      ///< socket J
    CBA = 10,   ///< the key of a single-camera calibration (CBACalibrationHandler), not a connector
};

/// Text of a socket: "AUTO", "CAM_A" .. "CAM_J", "CBA", or "UNKNOWN".
TAVK_API std::string toString(CameraBoardSocket socket);
/// Writes the socket's text (`toString`), so `std::cout << socket` prints "CAM_A", not 0.
TAVK_API std::ostream& operator<<(std::ostream& out, CameraBoardSocket socket);

}  // namespace tavk
