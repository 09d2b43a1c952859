#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/BootloaderConfig.hpp"
#include "tavk/device/BootloaderLayout.hpp"
#include "tavk/device/BootloaderType.hpp"
#include "tavk/device/DeviceInfo.hpp"
#include "tavk/device/Version.hpp"

namespace tavk {

/// The bootloader refused to give its configuration (readConfig, readConfigData), as opposed to
/// a link or parse failure; the text is the bootloader's.
class TAVK_API BootloaderRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A device waiting in its bootloader: query, configure and flash it, or boot a firmware image
/// from memory. While the object lives a keep-alive runs on "__watchdog".
class TAVK_API DeviceBootloader {
public:
    /// Kind of bootloader (USB or network).
    using Type = bootloader::Type;
    /// Boot memory (flash, eMMC).
    using Memory = bootloader::Memory;
    /// Region of the boot memory (header, bootloader, configuration, application).
    using Section = bootloader::Section;

    /// The bootloader configuration with the whole document it was read from, so keys this
    /// library does not know survive a read-modify-write cycle.
    struct Config : bootloader::Config {
        /// The whole document as read (or as handed to fromJson).
        nlohmann::json data;

        /// Unreadable non-empty address texts throw std::invalid_argument.
        void setStaticIPv4(const std::string& ip, const std::string& mask, const std::string& gateway);
        /// Sets address, mask and gateway and marks them dynamic (not static). An empty text
        /// stores 0 (not set, read back as "0.0.0.0"); an unreadable one throws
        /// std::invalid_argument.
        void setDynamicIPv4(const std::string& ip, const std::string& mask, const std::string& gateway);
        /// Whether the IPv4 settings are static (else dynamic).
        bool isStaticIPV4() const;
        /// The IPv4 address as dotted text ("0.0.0.0" when none is set).
        std::string getIPv4() const;
        /// The IPv4 network mask as dotted text.
        std::string getIPv4Mask() const;
        /// The IPv4 gateway as dotted text.
        std::string getIPv4Gateway() const;
        /// Sets the primary and alternate DNS servers (empty: none); an unreadable text throws
        /// std::invalid_argument.
        void setDnsIPv4(const std::string& dns, const std::string& dnsAlt = "");
        /// The primary DNS server as dotted text.
        std::string getDnsIPv4() const;
        /// The alternate DNS server as dotted text.
        std::string getDnsAltIPv4() const;
        /// The bootloader's USB time-out (3000 ms by default), stored in 32 bits.
        void setUsbTimeout(std::chrono::milliseconds timeout);
        /// The bootloader's USB time-out.
        std::chrono::milliseconds getUsbTimeout() const;
        /// The bootloader's network time-out (30000 ms by default), stored in 32 bits.
        void setNetworkTimeout(std::chrono::milliseconds timeout);
        /// The bootloader's network time-out.
        std::chrono::milliseconds getNetworkTimeout() const;
        /// The highest USB speed the bootloader uses.
        void setUsbMaxSpeed(UsbSpeed speed);
        /// The highest USB speed the bootloader uses.
        UsbSpeed getUsbMaxSpeed() const;
        /// "aa:bb:cc:dd:ee:ff"; empty sets zeros; anything else throws std::invalid_argument.
        void setMacAddress(const std::string& mac);
        /// The MAC address as "AA:BB:CC:DD:EE:FF" (upper case; all zeros when none is set).
        std::string getMacAddress() const;

        /// The fields merged into the retained document.
        nlohmann::json toJson() const;
        /// Reads the known fields (absent ones keep their defaults) and keeps the whole document.
        static Config fromJson(nlohmann::json json);
    };

    /// What the boot memory holds as application.
    struct ApplicationInfo {
        /// The memory the answer is about.
        Memory memory = Memory::AUTO;
        /// Whether an application is flashed there.
        bool hasApplication = false;
        /// Its firmware version, empty when the bootloader does not know it.
        std::string firmwareVersion;
        /// Its name, empty when the bootloader does not know it.
        std::string applicationName;
    };

    /// A boot memory as the bootloader reports it.
    struct MemoryInfo {
        /// Whether the device has this memory.
        bool available = false;
        /// Its size in bytes.
        std::int64_t size = 0;
        /// The bootloader's description of it.
        std::string info;
    };

    /// Called during a flash write with the progress the bootloader reports (a fraction, 0 to 1).
    using Progress = std::function<void(float)>;
    /// (success, the bootloader's or the library's error text).
    using Result = std::tuple<bool, std::string>;

    /// The version of the bootloader images built into the library.
    static Version getEmbeddedBootloaderVersion();
    /// The built-in bootloader image of `type` (USB or NETWORK; AUTO throws std::invalid_argument).
    static std::vector<std::uint8_t> getEmbeddedBootloaderBinary(Type type);
    /// Unbooted devices first, then devices in their bootloader, then flash-booted ones.
    static std::tuple<bool, DeviceInfo> getFirstAvailableDevice();
    /// Every device of a 500 ms search that is not running a firmware session (state other than
    /// booted).
    static std::vector<DeviceInfo> getAllAvailableDevices();

    /// Connects to the device's bootloader. An unbooted USB device is booted with the built-in USB
    /// bootloader; a device in its bootloader is used as found; a flash-booted device is restarted
    /// into it. Throws std::runtime_error when the device is not found or in none of these states.
    explicit DeviceBootloader(const DeviceInfo& devInfo);
    /// Takes the flag only as an exact bool, so a path or a text never converts to it.
    template <typename T, std::enable_if_t<std::is_same_v<T, bool>, bool> = true>
    DeviceBootloader(const DeviceInfo& devInfo, T allowFlashingBootloader)
        : DeviceBootloader(devInfo, static_cast<bool>(allowFlashingBootloader), FlagTag{}) {}
    /// As above, booting an unbooted device with the bootloader file at `pathToBootloader`.
    /// `allowFlashingBootloader` permits flashBootloader (and boots the built-in image first).
    DeviceBootloader(const DeviceInfo& devInfo, const std::filesystem::path& pathToBootloader,
                     bool allowFlashingBootloader = false);
    /// As above, running a bootloader of `type`: a device whose bootloader is of another type boots
    /// the built-in one of `type` into memory.
    DeviceBootloader(const DeviceInfo& devInfo, Type type, bool allowFlashingBootloader = false);
    /// As above for a device named by its name (with a '.') or id.
    explicit DeviceBootloader(std::string nameOrDeviceId, bool allowFlashingBootloader = false);
    ~DeviceBootloader();
    DeviceBootloader(const DeviceBootloader&) = delete;
    DeviceBootloader& operator=(const DeviceBootloader&) = delete;

    /// Ends the keep-alive and the link; later calls do nothing.
    void close();
    /// True once closed, or when the keep-alive has stopped (a lost link).
    bool isClosed() const;
    /// The version of the running bootloader.
    Version getVersion() const;
    /// The type of the running bootloader.
    Type getType() const;
    /// Whether the running bootloader is the library's image booted into memory (rather than the one
    /// in the device's flash).
    bool isEmbeddedVersion() const;
    /// Whether this object may flash a bootloader.
    bool isAllowedFlashingBootloader() const;
    /// The device as connected (state ZIP_RAIL_BOOTLOADER).
    DeviceInfo getDeviceInfo() const;

    /// Longest wait for one answer of the bootloader (60 s by default); a silent bootloader then
    /// gives a read error instead of a hang.
    void setResponseTimeout(std::chrono::milliseconds timeout);

    /// Sends a firmware image and has the device boot it from memory; the link then ends. Throws
    /// std::runtime_error when the request cannot be sent.
    void bootMemory(const std::vector<std::uint8_t>& firmware);
    /// Restarts the device into its ROM's USB boot mode (it then waits unbooted); the link ends.
    void bootUsbRomBootloader();
    /// Whether the running bootloader is the user bootloader (false when the bootloader cannot tell).
    bool isUserBootloader();
    /// Whether a user bootloader can be flashed: a NETWORK bootloader that knows the request.
    bool isUserBootloaderSupported();

    // Configuration. A read the bootloader refuses throws BootloaderRefusal.
    /// The configuration document stored in `memory` for bootloader `type` (AUTO: the running
    /// bootloader's own place).
    nlohmann::json readConfigData(Memory memory = Memory::AUTO, Type type = Type::AUTO);
    /// readConfigData read as a Config.
    Config readConfig(Memory memory = Memory::AUTO, Type type = Type::AUTO);
    /// Stores `configData` (a JSON object, sent as BSON) as the configuration; a value that is not
    /// an object throws nlohmann::json's type_error.
    Result flashConfigData(const nlohmann::json& configData, Memory memory = Memory::AUTO, Type type = Type::AUTO);
    /// Stores `config` (its fields merged into its retained document).
    Result flashConfig(const Config& config, Memory memory = Memory::AUTO, Type type = Type::AUTO);
    /// Stores the JSON file at `configPath`; a missing file throws std::runtime_error.
    Result flashConfigFile(const std::filesystem::path& configPath, Memory memory = Memory::AUTO,
                           Type type = Type::AUTO);
    /// Erases the stored configuration.
    Result flashConfigClear(Memory memory = Memory::AUTO, Type type = Type::AUTO);

    // Flashing. An empty path means the image built into the library; the environment overrides
    // of the bootloader images apply only when `useEnvironmentImage` is set.
    /// Flashes a bootloader of the running type into flash.
    Result flashBootloader(Progress progress, const std::filesystem::path& path = {});
    /// Flashes a bootloader of `type` (AUTO: the running type) into `memory` (only FLASH). Throws
    /// std::invalid_argument unless flashing was allowed at construction, for an empty image or one
    /// larger than the bootloader region, and std::runtime_error when the running bootloader cannot
    /// flash another type or the file is missing.
    Result flashBootloader(Memory memory, Type type, Progress progress, const std::filesystem::path& path = {},
                           bool useEnvironmentImage = false);
    /// Flashes the user bootloader (NETWORK bootloaders only) and records it in the configuration.
    /// Throws std::runtime_error for another bootloader type or an image too large.
    Result flashUserBootloader(Progress progress, const std::filesystem::path& path = {});
    /// Writes `size` bytes at byte `offset` of `memory`. Throws std::invalid_argument for no data and
    /// std::runtime_error when the bootloader cannot flash custom data.
    Result flashCustom(Memory memory, std::uint64_t offset, const std::uint8_t* data, std::uint64_t size,
                       Progress progress = {});
    /// As above for the bytes of `data`.
    Result flashCustom(Memory memory, std::uint64_t offset, const std::vector<std::uint8_t>& data,
                       Progress progress = {});
    /// As above for the content of the file `filename`.
    Result flashCustom(Memory memory, std::uint64_t offset, const std::string& filename, Progress progress = {});
    /// Erases the start of the application region (512 bytes set to 0xFF), where the flashed
    /// application begins.
    Result flashClear(Memory memory = Memory::FLASH);
    /// Writes a boot header that boots the chip in GPIO boot mode `gpioMode`. `memory` is not used.
    Result flashGpioModeBootHeader(Memory memory, std::int32_t gpioMode);
    /// Writes a boot header that makes the chip boot into USB recovery. `memory` is not used.
    Result flashUsbRecoveryBootHeader(Memory memory);
    /// Writes a normal boot header with these flash parameters (-1: not given).
    /// `memory` is not used.
    Result flashBootHeader(Memory memory, std::int32_t frequency = -1, std::int64_t location = -1,
                           std::int32_t dummyCycles = -1, std::int64_t offset = -1);
    /// Writes a fast boot header with these flash parameters (-1: not given).
    /// `memory` is not used.
    Result flashFastBootHeader(Memory memory, std::int32_t frequency = -1, std::int64_t location = -1,
                               std::int32_t dummyCycles = -1, std::int64_t offset = -1);
    /// Reads `size` bytes from byte `offset` of `memory` into `data` (which must hold them; null with
    /// a size throws std::invalid_argument).
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, std::uint8_t* data,
                      Progress progress = {});
    /// As above into `data`, first grown to `size` bytes when smaller.
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& data,
                      Progress progress = {});
    /// As above into the file `filename`; one that cannot be created throws std::runtime_error.
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, const std::string& filename,
                      Progress progress = {});
    /// As above, returning (success, error text, the bytes read).
    std::tuple<bool, std::string, std::vector<std::uint8_t>> readCustom(Memory memory, std::uint64_t offset,
                                                                        std::uint64_t size, Progress progress = {});
    /// What application `memory` holds; throws std::runtime_error with the bootloader's text when it
    /// refuses.
    ApplicationInfo readApplicationInfo(Memory memory);
    /// Whether the device has `memory`, its size and description.
    MemoryInfo getMemoryInfo(Memory memory);

    struct Impl;

private:
    struct FlagTag {};
    DeviceBootloader(const DeviceInfo& devInfo, bool allowFlashingBootloader, FlagTag);
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
