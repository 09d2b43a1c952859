#pragma once

#include <cstdint>

namespace tavk::bootloader {

/// Kind of bootloader: for USB devices or for network devices.
enum class Type : std::int32_t {
    AUTO = -1,   ///< the kind that fits the device; not accepted where a firmware image is picked
    USB = 0,     ///< bootloader of USB-attached devices
    NETWORK = 1  ///< bootloader of Ethernet devices
};

}  // namespace tavk::bootloader
