// The calls the link library's PCIe transport makes to the card's driver, behind one seam: a
// POSIX form over a device path in production, the emulator's fake driver in tests.
#pragma once

#include "tavk/utility/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ziprail {

// Driver control codes.
inline constexpr uint32_t PCIE_CONTROL_STATUS = 0x9C412821;  ///< out: u32 firmware status, 1 = booted
inline constexpr uint32_t PCIE_CONTROL_RESET = 0x9C412825;   ///< resets the card; out: 4 bytes, not read
inline constexpr uint32_t PCIE_CONTROL_BOOT = 0x9C412829;    ///< in: the whole image; out: 4 bytes, not read

/// The card driver's calls the PCIe transport makes.
class TAVK_API PcieDriver {
public:
    virtual ~PcieDriver() = default;
    /// A handle (0 or more) or a negative errno. Without `access` the device is only asked, not used.
    virtual int open(const char* path, bool access) = 0;
    /// Sends control `code` with `in` and fills `out`: 0 or a negative errno.
    virtual int control(int handle, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) = 0;
    /// Reads up to `size` bytes: bytes moved (0 when the device has gone) or a negative errno.
    virtual long read(int handle, void* data, size_t size) = 0;
    /// Writes up to `size` bytes: bytes moved (0 when the device has gone) or a negative errno.
    virtual long write(int handle, const void* data, size_t size) = 0;
    /// Closes the handle: 0 or a negative errno.
    virtual int close(int handle) = 0;
};

/// The argument record of the device file's control call.
struct TAVK_API PcieControl {
    const void* in;    ///< bytes sent with the call
    uint64_t inSize;   ///< their count
    void* out;         ///< room for the answer
    uint64_t outSize;  ///< its size
};
/// The driver reached through a device file: open, ioctl with a PcieControl record, read, write.
TAVK_API std::shared_ptr<PcieDriver> makePosixPcieDriver();

/// Makes `driver` the one the PCIe transport uses from now on (the POSIX one is the default).
/// Only code calls this (tests hand in the emulator's fake driver).
TAVK_API void ZiprailUsePcieDriver(std::shared_ptr<PcieDriver> driver);

}  // namespace ziprail
