#pragma once

#include <cstdint>

namespace tavk {

/// A physical interface through which a device can be reached; the device reports its own.
enum class ConnectionInterface : std::int32_t {
    USB = 0,       ///< a USB port
    ETHERNET = 1,  ///< a wired network port
    WIFI = 2,      ///< a wireless network
};

}  // namespace tavk
