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
    using Type = bootloader::Type;
    using Memory = bootloader::Memory;
    using Section = bootloader::Section;

    /// The bootloader configuration with the whole document it was read from, so keys this
    /// library does not know survive a read-modify-write cycle.
    struct Config : bootloader::Config {
        nlohmann::json data;

        /// Unreadable non-empty address texts throw std::invalid_argument.
        void setStaticIPv4(const std::string& ip, const std::string& mask, const std::string& gateway);
        void setDynamicIPv4(const std::string& ip, const std::string& mask, const std::string& gateway);
        bool isStaticIPV4() const;
        std::string getIPv4() const;
        std::string getIPv4Mask() const;
        std::string getIPv4Gateway() const;
        void setDnsIPv4(const std::string& dns, const std::string& dnsAlt = "");
        std::string getDnsIPv4() const;
        std::string getDnsAltIPv4() const;
        void setUsbTimeout(std::chrono::milliseconds timeout);
        std::chrono::milliseconds getUsbTimeout() const;
        void setNetworkTimeout(std::chrono::milliseconds timeout);
        std::chrono::milliseconds getNetworkTimeout() const;
        void setUsbMaxSpeed(UsbSpeed speed);
        UsbSpeed getUsbMaxSpeed() const;
        /// "aa:bb:cc:dd:ee:ff"; empty sets zeros; anything else throws std::invalid_argument.
        void setMacAddress(const std::string& mac);
        std::string getMacAddress() const;

        /// The fields merged into the retained document.
        nlohmann::json toJson() const;
        static Config fromJson(nlohmann::json json);
    };

    struct ApplicationInfo {
        Memory memory = Memory::AUTO;
        bool hasApplication = false;
        std::string firmwareVersion;
        std::string applicationName;
    };

    struct MemoryInfo {
        bool available = false;
        std::int64_t size = 0;
        std::string info;
    };

    using Progress = std::function<void(float)>;
    using Result = std::tuple<bool, std::string>;

    static Version getEmbeddedBootloaderVersion();
    static std::vector<std::uint8_t> getEmbeddedBootloaderBinary(Type type);
    /// Unbooted devices first, then devices in their bootloader, then flash-booted ones.
    static std::tuple<bool, DeviceInfo> getFirstAvailableDevice();
    static std::vector<DeviceInfo> getAllAvailableDevices();

    explicit DeviceBootloader(const DeviceInfo& devInfo);
    /// Takes the flag only as an exact bool, so a path or a text never converts to it.
    template <typename T, std::enable_if_t<std::is_same_v<T, bool>, bool> = true>
    DeviceBootloader(const DeviceInfo& devInfo, T allowFlashingBootloader)
        : DeviceBootloader(devInfo, static_cast<bool>(allowFlashingBootloader), FlagTag{}) {}
    DeviceBootloader(const DeviceInfo& devInfo, const std::filesystem::path& pathToBootloader,
                     bool allowFlashingBootloader = false);
    DeviceBootloader(const DeviceInfo& devInfo, Type type, bool allowFlashingBootloader = false);
    explicit DeviceBootloader(std::string nameOrDeviceId, bool allowFlashingBootloader = false);
    ~DeviceBootloader();
    DeviceBootloader(const DeviceBootloader&) = delete;
    DeviceBootloader& operator=(const DeviceBootloader&) = delete;

    void close();
    bool isClosed() const;
    Version getVersion() const;
    Type getType() const;
    bool isEmbeddedVersion() const;
    bool isAllowedFlashingBootloader() const;
    DeviceInfo getDeviceInfo() const;

    /// Longest wait for one answer of the bootloader (60 s by default); a silent bootloader then
    /// gives a read error instead of a hang.
    void setResponseTimeout(std::chrono::milliseconds timeout);

    void bootMemory(const std::vector<std::uint8_t>& firmware);
    void bootUsbRomBootloader();
    bool isUserBootloader();
    bool isUserBootloaderSupported();

    // Configuration. A read the bootloader refuses throws BootloaderRefusal.
    nlohmann::json readConfigData(Memory memory = Memory::AUTO, Type type = Type::AUTO);
    Config readConfig(Memory memory = Memory::AUTO, Type type = Type::AUTO);
    Result flashConfigData(const nlohmann::json& configData, Memory memory = Memory::AUTO, Type type = Type::AUTO);
    Result flashConfig(const Config& config, Memory memory = Memory::AUTO, Type type = Type::AUTO);
    Result flashConfigFile(const std::filesystem::path& configPath, Memory memory = Memory::AUTO,
                           Type type = Type::AUTO);
    Result flashConfigClear(Memory memory = Memory::AUTO, Type type = Type::AUTO);

    // Flashing. An empty path means the image built into the library; the environment overrides
    // of the bootloader images apply only when `useEnvironmentImage` is set.
    Result flashBootloader(Progress progress, const std::filesystem::path& path = {});
    Result flashBootloader(Memory memory, Type type, Progress progress, const std::filesystem::path& path = {},
                           bool useEnvironmentImage = false);
    Result flashUserBootloader(Progress progress, const std::filesystem::path& path = {});
    Result flashCustom(Memory memory, std::uint64_t offset, const std::uint8_t* data, std::uint64_t size,
                       Progress progress = {});
    Result flashCustom(Memory memory, std::uint64_t offset, const std::vector<std::uint8_t>& data,
                       Progress progress = {});
    Result flashCustom(Memory memory, std::uint64_t offset, const std::string& filename, Progress progress = {});
    Result flashClear(Memory memory = Memory::FLASH);
    Result flashGpioModeBootHeader(Memory memory, std::int32_t gpioMode);
    Result flashUsbRecoveryBootHeader(Memory memory);
    Result flashBootHeader(Memory memory, std::int32_t frequency = -1, std::int64_t location = -1,
                           std::int32_t dummyCycles = -1, std::int64_t offset = -1);
    Result flashFastBootHeader(Memory memory, std::int32_t frequency = -1, std::int64_t location = -1,
                               std::int32_t dummyCycles = -1, std::int64_t offset = -1);
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, std::uint8_t* data,
                      Progress progress = {});
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& data,
                      Progress progress = {});
    Result readCustom(Memory memory, std::uint64_t offset, std::uint64_t size, const std::string& filename,
                      Progress progress = {});
    std::tuple<bool, std::string, std::vector<std::uint8_t>> readCustom(Memory memory, std::uint64_t offset,
                                                                        std::uint64_t size, Progress progress = {});
    ApplicationInfo readApplicationInfo(Memory memory);
    MemoryInfo getMemoryInfo(Memory memory);

    struct Impl;

private:
    struct FlagTag {};
    DeviceBootloader(const DeviceInfo& devInfo, bool allowFlashingBootloader, FlagTag);
    std::unique_ptr<Impl> pimpl;
};

}  // namespace tavk
