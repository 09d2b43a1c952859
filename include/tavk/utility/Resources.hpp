#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/device/BootloaderType.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/OpenVINO.hpp"

namespace tavk {

/// Every entry of one tar.xz archive held in memory, by path.
class TAVK_API TarXzAccessor {
public:
    /// Unpacks every entry of the archive; throws std::runtime_error for bytes that are not one.
    explicit TarXzAccessor(const std::vector<std::uint8_t>& archiveData);
    /// A copy of the entry's bytes; nothing when the archive has no such path.
    std::optional<std::vector<std::uint8_t>> getFile(const std::string& path) const;

private:
    std::map<std::string, std::vector<std::uint8_t>> resourceMap;
};

/// Owner of the firmware compiled into the library. Its construction starts two threads that
/// unpack the device and bootloader packages; the getters wait for the package they need.
/// Every getter can be redirected to a file by an environment variable.
class TAVK_API Resources {
public:
    /// The process-wide instance, made (and its unpacking started) on first use.
    static Resources& getInstance();

    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    /// Boot block with the configuration's board configuration, followed by the device image for
    /// its OpenVINO version (or the file at `pathToMvcmd`, or at TARVIK_DEVICE_BINARY).
    std::vector<std::uint8_t> getDeviceFirmware(DeviceBase::Config config,
                                                std::filesystem::path pathToMvcmd = {}) const;
    /// The same image without a copy: the built-in one is built once per board configuration and
    /// version and shared read-only by every boot that asks for it; a file is read on each call.
    std::shared_ptr<const std::vector<std::uint8_t>> getSharedDeviceFirmware(
        DeviceBase::Config config, std::filesystem::path pathToMvcmd = {}) const;
    /// The same for a default board configuration limited to USB 2 speed when `usb2Mode`.
    std::vector<std::uint8_t> getDeviceFirmware(bool usb2Mode,
                                                OpenVINO::Version version = OpenVINO::VERSION_UNIVERSAL) const;
    /// The bootloader image for a type; TARVIK_BOOTLOADER_BINARY_USB / _ETH replace it unless
    /// `allowEnvironmentOverride` is false (images written to flash for good use the built-in one).
    std::vector<std::uint8_t> getBootloaderFirmware(bootloader::Type type = bootloader::Type::USB,
                                                    bool allowEnvironmentOverride = true) const;
    /// The firmware package for QRNC3 devices, sent through their gate.
    std::vector<std::uint8_t> getDeviceQRNC3Fwp() const;
    /// The firmware package for QRNC4 devices, sent through their gate.
    std::vector<std::uint8_t> getDeviceQRNC4Fwp() const;
    /// The remote viewer's web page files, served by RemoteConnection.
    TarXzAccessor getEmbeddedVisualizer() const;

private:
    Resources();
    ~Resources();
    std::vector<std::uint8_t> getDeviceFwp(const std::string& fwPath, const std::string& envVarName) const;

    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
