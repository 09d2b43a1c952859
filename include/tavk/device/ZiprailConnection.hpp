#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tavk/device/DeviceInfo.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk {

/// Byte counters of one link or of all links together.
struct TAVK_API ProfilingData {
    std::uint64_t bytesWritten = 0;  ///< bytes sent to the device(s)
    std::uint64_t bytesRead = 0;     ///< bytes received from the device(s)
};

/// One open link to one device. Construction boots a device found unbooted, finds it in the
/// expected state and connects (with retries); `close` may reset the device. Held by shared
/// pointer: streams and bridges keep the link alive.
class TAVK_API ZiprailConnection {
public:
    /// Device search. Each call starts the library first (`tavk::initialize`).
    static ZiprailError_t findFirstSuitableDevice(const DeviceInfo& info, deviceDesc_t& found);
    /// Every device the link library reports in `state`, narrowed by TARVIK_PLATFORM,
    /// TARVIK_PROTOCOL and the id and name lists. Throws std::runtime_error on a link failure.
    static std::vector<DeviceInfo> getAllConnectedDevices(ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE,
                                                          bool skipInvalidDevices = true, int timeoutMs = 500);
    /// The first device the link library finds in `state` (platform and protocol filters
    /// apply); `skipInvalidDevice` also refuses one whose status is not success. Returns
    /// {false, DeviceInfo()} when none is found.
    static std::tuple<bool, DeviceInfo> getFirstDevice(ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE,
                                                       bool skipInvalidDevice = true);
    /// Platform and protocol filters play no part here.
    static std::tuple<bool, DeviceInfo> getDeviceById(std::string deviceId,
                                                      ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE,
                                                      bool skipInvalidDevice = true);
    /// Byte counters of all links of this process together.
    /// @throws std::runtime_error "Couldn't retrieve profiling data"
    static ProfilingData getGlobalProfilingData();
    /// Restarts a booted device into its bootloader and returns it as found there.
    static DeviceInfo bootBootloader(const DeviceInfo& devInfo);

    /// Boots from these bytes when the device is found unbooted.
    ZiprailConnection(const DeviceInfo& deviceDesc, std::vector<std::uint8_t> mvcmdBinary,
                      ZiprailDeviceState_t expectedState = ZIP_RAIL_BOOTED);
    /// The same for an image shared read-only with other boots (`Resources::getSharedDeviceFirmware`).
    ZiprailConnection(const DeviceInfo& deviceDesc, std::shared_ptr<const std::vector<std::uint8_t>> mvcmdBinary,
                      ZiprailDeviceState_t expectedState = ZIP_RAIL_BOOTED);
    /// Boots from this file when the device is found unbooted.
    ZiprailConnection(const DeviceInfo& deviceDesc, std::filesystem::path pathToMvcmd,
                      ZiprailDeviceState_t expectedState = ZIP_RAIL_BOOTED);
    /// The device must already be booted.
    explicit ZiprailConnection(const DeviceInfo& deviceDesc, ZiprailDeviceState_t expectedState = ZIP_RAIL_BOOTED);
    ~ZiprailConnection();
    ZiprailConnection(const ZiprailConnection&) = delete;
    ZiprailConnection& operator=(const ZiprailConnection&) = delete;

    /// Ends the connection once; resets the device when reboot on destruction is set. Never throws.
    void close();
    /// Whether close has run. Any thread.
    bool isClosed() const;
    /// The link library's id of this link; -1 once closed.
    int getLinkId() const;
    /// The device as connected: state ZIP_RAIL_BOOTED and the protocol actually used.
    DeviceInfo getDeviceInfo() const;
    /// Whether close (and so destruction) resets the device.
    void setRebootOnDestruction(bool reboot);
    /// Whether close (and so destruction) resets the device.
    bool getRebootOnDestruction() const;
    /// Throws std::runtime_error "Couldn't retrieve profiling data".
    ProfilingData getProfilingData() const;

    /// Connect time-out: 5000 ms, or TARVIK_CONNECT_TIMEOUT.
    static std::chrono::milliseconds getConnectTimeout();
    /// Boot-up time-out: 15000 ms, or TARVIK_BOOTUP_TIMEOUT.
    static std::chrono::milliseconds getBootupTimeout();

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

/// Drops devices not named by TARVIK_DEVICE_MXID_LIST, TARVIK_DEVICE_ID_LIST and
/// TARVIK_DEVICE_NAME_LIST, then (when asked) devices whose status is not success.
TAVK_API std::vector<DeviceInfo> filterDevices(const std::vector<DeviceInfo>& deviceInfos, bool skipInvalidDevices);
/// Whether one trimmed comma-separated item of `list` equals `value` exactly.
TAVK_API bool isInCommaSeparatedVar(const std::string& list, const std::string& value);
/// The platform filter of TARVIK_PLATFORM ("any", "qrnc2"/"myriadx", "qrnc3", "qrnc4").
TAVK_API ZiprailPlatform_t getPlatformFromEnv();
/// The protocol filter of TARVIK_PROTOCOL ("any", "usb", "tcpip", "tcpshd", "shdmem").
TAVK_API ZiprailProtocol_t getProtocolFromEnv();

}  // namespace tavk
