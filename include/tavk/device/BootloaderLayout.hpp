#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <map>

#include "tavk/device/BootloaderType.hpp"

namespace tavk::bootloader {

/// Boot memory of a device.
enum class Memory : std::int32_t {
    AUTO = -1,  ///< the bootloader's own choice
    FLASH = 0,  ///< the boot flash
    EMMC = 1    ///< eMMC storage (network bootloaders only)
};

/// Regions of the boot memory.
enum class Section : std::int32_t {
    HEADER = 0,             ///< the boot header the chip reads first
    BOOTLOADER = 1,         ///< the bootloader image
    BOOTLOADER_CONFIG = 2,  ///< the bootloader's configuration document
    APPLICATION = 3,        ///< the flashed application, to the end of the memory
    USER_BOOTLOADER = 4     ///< the user bootloader (network layout only)
};

/// Layout of one bootloader type: byte offset and size of each region (size 0: to the end).
struct TAVK_API Structure {
    /// @var offset
    /// Byte offset of each region from the start of the memory.
    /// @var size
    /// Size of each region in bytes; 0: to the end of the memory.
    std::map<Section, std::int32_t> offset, size;

protected:
    Structure() = default;
};

/// Layout of the USB bootloader: header 0x200 bytes, bootloader from 0x200, configuration
/// 16 KiB at 0xFC000, application from 0x100000.
struct TAVK_API UsbBootloaderStructure : Structure {
    /// Fills in the USB layout.
    UsbBootloaderStructure();
};

/// Layout of the network bootloader: header 0x200 bytes, bootloader from 0x200, user bootloader
/// from 0x400000, configuration 16 KiB at 0x7FC000, application from 0x800000.
struct TAVK_API NetworkBootloaderStructure : Structure {
    /// Fills in the network layout.
    NetworkBootloaderStructure();
};

/// USB (and any unknown type) gives the USB layout, NETWORK the network layout; AUTO throws
/// std::invalid_argument.
TAVK_API Structure getStructure(Type type);

/// Offset or size of a region; std::out_of_range "invalid map<K, T> key" when the layout lacks it.
TAVK_API std::int32_t regionOffset(const Structure& structure, Section section);
/// Size of a region (0: to the end); std::out_of_range when the layout lacks it.
TAVK_API std::int32_t regionSize(const Structure& structure, Section section);
/// The same for the layout of a bootloader type (see getStructure).
TAVK_API std::int32_t regionOffset(Type type, Section section);
/// Size of a region in the layout of a bootloader type.
TAVK_API std::int32_t regionSize(Type type, Section section);

}  // namespace tavk::bootloader
