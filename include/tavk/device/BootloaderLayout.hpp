#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <map>

#include "tavk/device/BootloaderType.hpp"

namespace tavk::bootloader {

/// Boot memory of a device.
enum class Memory : std::int32_t { AUTO = -1, FLASH = 0, EMMC = 1 };

/// Regions of the boot memory.
enum class Section : std::int32_t { HEADER = 0, BOOTLOADER = 1, BOOTLOADER_CONFIG = 2, APPLICATION = 3, USER_BOOTLOADER = 4 };

/// Layout of one bootloader type: byte offset and size of each region (size 0: to the end).
struct TAVK_API Structure {
    std::map<Section, std::int32_t> offset, size;

protected:
    Structure() = default;
};

struct TAVK_API UsbBootloaderStructure : Structure {
    UsbBootloaderStructure();
};

struct TAVK_API NetworkBootloaderStructure : Structure {
    NetworkBootloaderStructure();
};

/// USB (and any unknown type) gives the USB layout, NETWORK the network layout; AUTO throws
/// std::invalid_argument.
TAVK_API Structure getStructure(Type type);

/// Offset or size of a region; std::out_of_range "invalid map<K, T> key" when the layout lacks it.
TAVK_API std::int32_t regionOffset(const Structure& structure, Section section);
TAVK_API std::int32_t regionSize(const Structure& structure, Section section);
/// The same for the layout of a bootloader type (see getStructure).
TAVK_API std::int32_t regionOffset(Type type, Section section);
TAVK_API std::int32_t regionSize(Type type, Section section);

}  // namespace tavk::bootloader
