#pragma once

#include <cstdint>

namespace tavk {

/// USB link speed.
enum class UsbSpeed : std::int32_t {
    UNKNOWN = 0,     ///< not known (or not a USB link)
    LOW = 1,         ///< 1.5 Mbit/s
    FULL = 2,        ///< 12 Mbit/s (USB 1)
    HIGH = 3,        ///< 480 Mbit/s (USB 2)
    SUPER = 4,       ///< 5 Gbit/s (USB 3)
    SUPER_PLUS = 5,  ///< 10 Gbit/s (USB 3.1)
};

}  // namespace tavk
