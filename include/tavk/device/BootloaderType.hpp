#pragma once

#include <cstdint>

namespace tavk::bootloader {

/// Kind of bootloader: for USB devices or for network devices.
enum class Type : std::int32_t { AUTO = -1, USB = 0, NETWORK = 1 };

}  // namespace tavk::bootloader
