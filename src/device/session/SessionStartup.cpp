// Session start-up: find, boot or attach the device, open the link and the device calls,
// start the watchdog and monitor, configure the firmware and start the session threads.
#include "device/session/SessionStartup.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "cloud/notifications/StartupNotifications.hpp"
#include "device/bootloader/BootloaderRecords.hpp"
#include "device/session/CrashDumpSettings.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "device/session/telemetry/TelemetryLifecycle.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "tavk/build/version.hpp"
#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Initialization.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"

namespace tavk::session {
namespace {

using namespace std::chrono;

constexpr std::size_t kStreamWriteSize = 5 * 1024 * 1024;

std::string envText(const char* name) {
    return utility::getEnvAs<std::string>(name, "", Logging::getInstance().logger, true);
}

// Milliseconds for the board configuration, which holds them unsigned: a negative value would wrap
// to about 49 days, so it is refused like a word.
std::uint32_t nonNegativeMs(const std::string& text) {
    const int value = std::stoi(text);
    if (value < 0) throw std::out_of_range("negative milliseconds " + text);
    return static_cast<std::uint32_t>(value);
}

DeviceInfo currentInfo(DeviceBase::Impl& s) {
    std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
    return s.deviceInfo;
}

void setState(DeviceBase::Impl& s, ZiprailDeviceState_t state) {
    std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
    s.deviceInfo.state = state;
}

// Step 5: resolve a vague request (any state or any protocol) to an actual device.
void searchActualDevice(DeviceBase::Impl& s) {
    const auto searchTime = DeviceBase::getDefaultSearchTime();
    const auto start = steady_clock::now();
    const DeviceInfo wanted = currentInfo(s);
    for (;;) {
        deviceDesc_t found;
        std::memset(&found, 0, sizeof found);
        if (ZiprailConnection::findFirstSuitableDevice(wanted, found) == ZIP_RAIL_SUCCESS) {
            s.sessionLogger->trace("Found device by given DeviceInfo: {}", wanted.toString());
            const DeviceInfo actual(found);
            {
                std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
                s.deviceInfo = actual;
            }
            s.sessionLogger->debug("Found an actual device by given DeviceInfo: {}", actual.toString());
            return;
        }
        bool giveUp = false;
        if (searchTime < 100ms) {
            if (searchTime > 0ms) std::this_thread::sleep_for(searchTime);
            giveUp = true;
        } else {
            std::this_thread::sleep_for(100ms);
            giveUp = steady_clock::now() - start >= searchTime;
        }
        if (giveUp) {
            setState(s, ZIP_RAIL_ANY_STATE);
            s.sessionLogger->error("Searched, but no actual device found by given DeviceInfo: {}", wanted.toString());
            return;
        }
    }
}

// Step 8: the watchdog time-out, with TARVIK_WATCHDOG and TARVIK_DEBUGGER applied.
milliseconds watchdogTimeout(DeviceBase::Impl& s, ZiprailProtocol_t protocol, BoardConfig& board) {
    milliseconds timeout =
        (protocol == ZIP_RAIL_TCP_IP || protocol == ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) ? 4000ms : 1500ms;
    std::string text = envText("TARVIK_WATCHDOG");
    if (text.empty() && utility::getEnvAs<bool>("TARVIK_DEBUGGER", false, Logging::getInstance().logger, true)) {
        text = "0";
    }
    if (text.empty()) return timeout;
    try {
        const std::uint32_t value = nonNegativeMs(text);
        timeout = milliseconds(value);
        board.watchdogTimeoutMs = value;
        if (value == 0) {
            s.sessionLogger->warn(
                "Watchdog disabled! In case of unclean exit, the device needs reset or power-cycle for next run");
        } else {
            s.sessionLogger->warn("Using a custom watchdog value of {}", value);
        }
    } catch (const std::logic_error& e) {  // no number, negative, or beyond int
        s.sessionLogger->warn("TARVIK_WATCHDOG value invalid: {}", e.what());
    }
    return timeout;
}

// Steps 9 and 10: the watchdog's initial delay and device prints in the board configuration.
void applyBoardOverrides(DeviceBase::Impl& s, BoardConfig& board) {
    const std::string delay = envText("TARVIK_WATCHDOG_INITIAL_DELAY");
    if (!delay.empty()) {
        try {
            board.watchdogInitialDelayMs = nonNegativeMs(delay);
            s.sessionLogger->warn("Watchdog initial delay set to {}", *board.watchdogInitialDelayMs);
        } catch (const std::logic_error& e) {
            s.sessionLogger->warn("TARVIK_WATCHDOG_INITIAL_DELAY value invalid: {}", e.what());
        }
    }
    const std::string debug = envText("TARVIK_DEBUG");
    if (!debug.empty()) {
        try {
            board.logDevicePrints = std::stoi(debug) != 0;
        } catch (const std::logic_error& e) {
            s.sessionLogger->warn("TARVIK_DEBUG value invalid: {}, should be a number (non-zero to enable)", e.what());
        }
    }
}

void logBoardConfig(DeviceBase::Impl& s, const BoardConfig& board) {
    if (!s.sessionLogger->should_log(spdlog::level::debug)) return;
    const nlohmann::json json = board;
    const auto bytes = utility::serializeToWire(board);
    std::string hexText;
    for (auto b : bytes) hexText += fmt::format("{:02X} ", b);
    s.sessionLogger->debug("Device - BoardConfig: {} \nlibnop:{}", json.dump(), hexText);
}

// Step 12: boot or attach by the device's state.
void connect(DeviceBase::Impl& s, ZiprailDeviceState_t expectedState) {
    const DeviceInfo info = currentInfo(s);
    switch (info.state) {
        case ZIP_RAIL_BOOTED:
        case ZIP_RAIL_UNBOOTED: {
            // Only an unbooted device is booted with the image: a reconnection to a running one
            // would build megabytes of it for nothing, on a thread of its own each time.
            auto image = info.state == ZIP_RAIL_UNBOOTED
                             ? Resources::getInstance().getSharedDeviceFirmware(s.config, s.firmwarePath)
                             : nullptr;
            s.replaceConnection(std::make_shared<ZiprailConnection>(info, std::move(image), ZIP_RAIL_BOOTED));
            return;
        }
        case ZIP_RAIL_BOOTLOADER:
        case ZIP_RAIL_BOOTED_NON_EXCLUSIVE: {
            // Shared with every other boot of this configuration, not built again.
            auto image = Resources::getInstance().getSharedDeviceFirmware(s.config, s.firmwarePath);
            {
                DeviceBootloader bootloader(info);
                const Version version = bootloader.getVersion();
                s.bootloaderVersion = version;
                // Older bootloaders cannot boot from memory: they hand over to the USB ROM bootloader.
                const auto& bootable = tavk::bootloader::request::BootMemory::VERSION;
                if (version < Version(bootable.major, bootable.minor, bootable.patch)) {
                    bootloader.bootUsbRomBootloader();
                    s.sessionLogger->debug("Booting FW by jumping to USB ROM Bootloader first. Bootloader Version {}",
                                           version.toString());
                    setState(s, ZIP_RAIL_UNBOOTED);
                } else {
                    const auto start = steady_clock::now();
                    bootloader.bootMemory(*image);
                    s.sessionLogger->debug("Booting FW with Bootloader. Version {}, Time taken: {}",
                                           version.toString(),
                                           duration_cast<milliseconds>(steady_clock::now() - start).count());
                    setState(s, expectedState);
                }
                bootloader.close();
            }
            s.replaceConnection(std::make_shared<ZiprailConnection>(currentInfo(s), std::move(image), expectedState));
            return;
        }
        case ZIP_RAIL_GATE:
        case ZIP_RAIL_GATE_BOOTED:
        case ZIP_RAIL_GATE_SETUP: {
            // A gate already running a session makes the constructor throw: another host has it.
            auto gate = std::make_shared<DeviceGate>(info);
            const auto defaultLevel = spdlog::default_logger()->level();
            if (defaultLevel == spdlog::level::debug || defaultLevel == spdlog::level::trace) {
                const auto versions = gate->getAllVersion();
                spdlog::debug("OS version: {}, Gate version: {}", versions.os, versions.gate);
            }
            std::string createError;
            if (!gate->createSession(true)) {
                createError = gate->getLastError();
                spdlog::error("Could not create the session on gate!");
            }
            if (!gate->startSession()) {
                const std::string reason =
                    createError.empty() ? gate->getLastError() : createError + "; " + gate->getLastError();
                throw std::runtime_error(fmt::format(
                    "Device '{}' is reachable, but its gate could not start the Tarvik firmware session ({}). ",
                    info.name, reason));
            }
            s.gate.store(gate);
            s.replaceConnection(std::make_shared<ZiprailConnection>(info, ZIP_RAIL_ANY_STATE));
            return;
        }
        default: {
            // The second line says what was looked for, so a mistyped name or id is seen.
            const std::string wanted = !info.name.empty() && !info.deviceId.empty()
                                           ? fmt::format("name '{}' and device id '{}'", info.name, info.deviceId)
                                       : !info.name.empty() ? fmt::format("name '{}'", info.name)
                                       : !info.deviceId.empty() ? fmt::format("device id '{}'", info.deviceId)
                                                                : std::string("any device");
            throw std::runtime_error(fmt::format(
                "Cannot find any device with given deviceInfo\nNo device with {} ({}) answered within {} ms "
                "(TARVIK_SEARCH_TIMEOUT)",
                wanted, ZiprailProtocolName(info.protocol), DeviceBase::getDefaultSearchTime().count()));
        }
    }
}

// Step 16.10: a slow Ethernet link is worth a warning.
void checkEthernetSpeed(DeviceBase& device, DeviceBase::Impl& s) {
    try {
        const DeviceInfo info = s.currentConnection()->getDeviceInfo();
        if (info.protocol != ZIP_RAIL_TCP_IP || isLoopbackName(info.name)) return;
        const int speed = s.rpcCallChecked<int>("getEthernetLinkSpeed", info.name);
        s.sessionLogger->trace("Ethernet link speed is {} Mbit/s", speed);
        if (speed >= 1 && speed <= 100) {
            s.sessionLogger->warn(
                "Ethernet link speed is {} Mbit/s (100 Mbit/s or below). Large transfers may cause delays and "
                "disconnect the device. Check the Ethernet cable and switch port.",
                speed);
        }
    } catch (const std::exception& e) {
        s.sessionLogger->warn("Could not determine Ethernet link speed: {}", e.what());
    }
    (void)device;
}

// The maker's notices for this library and device, printed once per session unless switched
// off; the thread stops when the session closes.
void startStartupNotifications(DeviceBase& device, DeviceBase::Impl& s) {
    const auto setting = envText("TARVIK_DISABLE_STARTUP_NOTIFICATIONS");
    if (setting == "1" || setting == "true") return;
    try {
        const auto platform = device.getPlatform();
        const auto protocol = device.getProtocol();
        s.startupNotificationThread = s.sessionThread([&device, &s, platform, protocol] {
            try {
                utility::printStartupNotifications(build::VERSION, platform, protocol, device.getOSVersion(), "",
                                                   &s.closeStarted);
            } catch (const std::exception& e) {
                s.sessionLogger->debug("Startup notification print failed: {}", e.what());
            }
        });
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Startup notification print failed: {}", e.what());
    }
}

// Step 16: configure the firmware and start the session threads.
void configureFirmware(DeviceBase& device, DeviceBase::Impl& s, bool reconnection) {
    const LogLevel deviceLevel = s.config.deviceLogLevel.value_or(
        spdlogLevelToLogLevel(Logging::getInstance().logger.level(), LogLevel::OFF));
    s.rpcCallCheckedVoid("setLogLevel", deviceLevel);
    if (s.config.dangerousIrPowerOverride) {
        if (device.getPlatform() != Platform::QRNC2) {
            throw std::invalid_argument("dangerousIrPowerOverride is only supported on QRNC2");
        }
        s.rpcCallCheckedVoid("enableDangerousIrPowerOverride");
        s.sessionLogger->warn(
            "DANGEROUS: IR dot/flood shared power budget disabled. Full power can cause power instability and device "
            "crashes.");
    }
    s.rpcCallCheckedVoid("setSystemInformationLoggingRate", 1.0f);
    s.cameraFeaturesMocked = false;
    std::filesystem::path recording = utility::getEnvAs<std::string>("TARVIK_REPLAY", "");
    if (recording.empty() && reconnection) {
        std::lock_guard<std::mutex> lock(s.mockedRecordingMutex);
        recording = s.mockedRecording;
    }
    device.mockCameraFeatures(recording);
    s.timesyncThread = s.sessionThread([&s] { runTimesync(s); });
    s.logReaderThread = s.sessionThread([&s] { runLogReader(s); });
    if (envText("TARVIK_PROFILING") == "1") s.profilingThread = s.sessionThread([&s] { runProfiling(s); });
    s.rpcCallCheckedVoid("enableCrashDump", isCrashDumpCollectionEnabled());
    device.setTimesync(5000ms, 10, true);
    s.rpcCallCheckedVoid("onInit");
    checkEthernetSpeed(device, s);
    startTelemetryLifecycle(device, reconnection);
    if (!reconnection) startStartupNotifications(device, s);
}

}  // namespace

bool isLoopbackName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "localhost" || name == "::1" || name == "[::1]") return true;
    return name.size() >= 4 && name.rfind("127.", 0) == 0;
}

void tryGetDevice(DeviceBase::Impl& s) {
    auto [found, info] = DeviceBase::getAnyAvailableDevice(DeviceBase::getDefaultSearchTime());
    {
        std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
        s.deviceInfo = info;
    }
    if (found) return;
    std::size_t inUse = 0;
    for (const auto& device : ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, true, 500))
        if (device.state != ZIP_RAIL_BOOTED) ++inUse;
    if (inUse == 0) throw std::runtime_error("No available devices");
    throw std::runtime_error(fmt::format("No available devices ({} connected, but in use)", inUse));
}

void startSession(DeviceBase& device, DeviceBase::Config config, const std::filesystem::path& firmwarePath,
                  bool pipelineFlag, bool reconnection) {
    auto& s = device.getImpl();
    if (!s.crashDumpOnly) initialize();
    PrevInfo prev{currentInfo(s), config, firmwarePath, pipelineFlag};
    config.board.nonExclusiveMode = config.nonExclusiveMode;
    s.config = config;
    s.firmwarePath = firmwarePath;
    s.crashDumpRetrieved = false;

    LogLevel level = spdlogLevelToLogLevel(Logging::getInstance().logger.level(), LogLevel::OFF);
    if (config.deviceLogLevel) level = *config.deviceLogLevel;
    if (config.logOutputLevel) level = *config.logOutputLevel;
    s.setLogLevel(level);

    const ZiprailDeviceState_t expectedState =
        config.nonExclusiveMode ? ZIP_RAIL_BOOTED_NON_EXCLUSIVE : ZIP_RAIL_BOOTED;
    {
        const DeviceInfo requested = currentInfo(s);
        if (requested.state == ZIP_RAIL_ANY_STATE || requested.protocol == ZIP_RAIL_ANY_PROTOCOL) {
            searchActualDevice(s);
        }
    }
    const std::string versionName = OpenVINO::getVersionName(s.config.openvinoVersion);
    if (pipelineFlag) {
        s.sessionLogger->debug("Device - pipeline serialized, OpenVINO version: {}", versionName);
    } else {
        s.sessionLogger->debug("Device - OpenVINO version: {}", versionName);
    }
    {
        const DeviceInfo info = currentInfo(s);
        s.setPattern(fmt::format("[{}] [{}] {}", info.deviceId, info.name, "[%E.%e] [%n] [%^%l%$] %v"));
    }
    const milliseconds timeout = watchdogTimeout(s, currentInfo(s).protocol, s.config.board);
    applyBoardOverrides(s, s.config.board);
    logBoardConfig(s, s.config.board);

    connect(s, expectedState);
    try {
        {
            std::lock_guard<std::mutex> lock(s.deviceInfoMutex);
            s.deviceInfo.state = expectedState;
            s.deviceInfo.protocol = s.currentConnection()->getDeviceInfo().protocol;
        }
        s.startRpc(s.currentConnection());
        {
            std::lock_guard<std::mutex> lock(s.telemetryStreamMutex);
            s.telemetryStream = std::make_shared<ZiprailStream>(s.currentConnection(), "__telemetry", kStreamWriteSize);
        }
        s.watchdogTimeout = timeout;
        if (timeout > 0ms) {
            {
                std::lock_guard<std::mutex> lock(s.lastWatchdogPingTimeMutex);
                s.lastWatchdogPingTime = steady_clock::now() + 5s;
            }
            s.watchdogThread = s.sessionThread([&s, timeout] { runWatchdog(s, timeout); });
        } else {
            s.watchdogRunning = true;
        }
        if (!s.crashDumpOnly) configureFirmware(device, s, reconnection);
        // The monitor starts once start-up is done: a reconnection it began earlier would restart
        // the session threads while this thread is still starting them.
        if (timeout > 0ms && !reconnection) {
            s.monitorThread = s.sessionThread([&device, timeout, prev] { runMonitor(device, timeout, prev); });
        }
    } catch (...) {
        if (!reconnection) device.close();
        throw;
    }
}

}  // namespace tavk::session
