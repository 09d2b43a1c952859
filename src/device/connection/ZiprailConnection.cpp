#include "tavk/device/ZiprailConnection.hpp"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tavk/link/Ziprail.h"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Initialization.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {

namespace {

constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
constexpr std::chrono::milliseconds kDefaultBootupTimeout{15000};
constexpr std::chrono::milliseconds kPollPause{10};
constexpr std::chrono::seconds kWaitAfterReset{5};
constexpr int kResetTimeoutMs = 2000;
// A device that answers at all answers a search by its address within milliseconds.
constexpr int kStateCheckMs = 100;

std::chrono::milliseconds timeoutFromEnv(const char* name, std::chrono::milliseconds fallback) {
    const auto text = utility::getEnvAs<std::string>(name, "", Logging::getInstance().logger, true);
    if (text.empty()) return fallback;
    try {
        return std::chrono::milliseconds(std::stoi(text));
    } catch (const std::invalid_argument& e) {
        logger::warn("{} value invalid: {}", name, e.what());
        return fallback;
    } catch (const std::out_of_range& e) {
        // Read by every connection; a value beyond int must not make each of them throw.
        logger::warn("{} value out of range: {}", name, e.what());
        return fallback;
    }
}

std::string statusText(ZiprailError_t status) {
    return ZiprailErrorName(status);
}

// Tries until `attempt` succeeds or `timeout` has passed since the first try (always made),
// pausing 10 ms between tries; a failed try after which `hopeless` answers true ends it too.
// Returns the last status.
ZiprailError_t retryUntil(std::chrono::milliseconds timeout, const std::function<ZiprailError_t()>& attempt,
                          const std::function<bool()>& hopeless = {}) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const ZiprailError_t status = attempt();
        if (status == ZIP_RAIL_SUCCESS) return status;
        if (std::chrono::steady_clock::now() - start >= timeout) return status;
        if (hopeless && hopeless()) return status;
        std::this_thread::sleep_for(kPollPause);
    }
}

// The state `device` answers in now, looked for by its address (a network device keeps it
// across a reboot) or by its id under any name; nothing when it does not answer.
std::optional<ZiprailDeviceState_t> stateNow(const DeviceInfo& device) {
    deviceDesc_t wanted = device.getZiprailDeviceDesc();
    wanted.state = ZIP_RAIL_ANY_STATE;
    wanted.nameHintOnly = device.protocol != ZIP_RAIL_TCP_IP && !device.deviceId.empty();
    deviceDesc_t found;
    std::memset(&found, 0, sizeof found);
    unsigned count = 0;
    if (ZiprailFindAllSuitableDevices(wanted, &found, 1, &count, kStateCheckMs) != ZIP_RAIL_SUCCESS || count == 0)
        return std::nullopt;
    return found.state;
}

// Whether a device awaited in `expectedState` answers instead as a ROM or a bootloader waiting
// for a host to boot it: it rebooted after its boot, and the state awaited cannot come by itself.
// (A bootloader may start a flashed application on its own, which runs non-exclusive: only a
// device awaited running the host's firmware is given up for its bootloader.)
bool waitsForHostBoot(const DeviceInfo& device, ZiprailDeviceState_t expectedState) {
    const auto state = stateNow(device);
    if (!state) return false;
    if (*state == ZIP_RAIL_UNBOOTED || (*state == ZIP_RAIL_BOOTLOADER && expectedState == ZIP_RAIL_BOOTED)) {
        logger::warn("Device {} answers as {} while it is awaited as {}: it restarted, and waits to be booted again",
                     device.name, ZiprailStateName(*state), ZiprailStateName(expectedState));
        return true;
    }
    return false;
}

bool bootWithBytes(deviceDesc_t& found, const std::vector<std::uint8_t>& image) {
    return ZiprailBootFirmware(&found, reinterpret_cast<const char*>(image.data()),
                               static_cast<unsigned>(image.size())) == ZIP_RAIL_SUCCESS;
}

}  // namespace

struct ZiprailConnection::Impl {
    bool bootedByHost = false;
    bool firmwareFromFile = false;
    std::filesystem::path firmwarePath;
    std::shared_ptr<const std::vector<std::uint8_t>> firmwareImage;
    std::atomic<bool> rebootOnDestruction{true};  // set by owners while a monitor thread may close
    std::atomic<int> linkId{-1};  // read by stream openers while close may end the link
    DeviceInfo deviceInfo;
    mutable std::mutex closeMutex;
    bool closed = false;

    static bool bootAvailableDevice(deviceDesc_t& found, const std::filesystem::path& path) {
        std::ifstream stream(path, std::ios::binary);
        if (!stream)
            throw std::runtime_error(
                fmt::format("Cannot boot firmware, binary at path: {} doesn't exist", path.string()));
        const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(stream)),
                                              std::istreambuf_iterator<char>());
        return bootWithBytes(found, image);
    }

    void initDevice(const DeviceInfo& deviceToInit, ZiprailDeviceState_t expectedState) {
        bootedByHost = deviceToInit.state == ZIP_RAIL_UNBOOTED;
        DeviceInfo last = deviceToInit;
        const auto connectTimeout = getConnectTimeout();
        const auto bootupTimeout = getBootupTimeout();

        if (bootedByHost) {
            DeviceInfo unbooted = last;
            unbooted.state = ZIP_RAIL_UNBOOTED;
            deviceDesc_t found;
            std::memset(&found, 0, sizeof found);
            const ZiprailError_t status =
                retryUntil(bootupTimeout, [&] { return findFirstSuitableDevice(unbooted, found); });
            if (status != ZIP_RAIL_SUCCESS)
                throw std::runtime_error("Failed to find device (" + unbooted.name +
                                         "), error message: " + statusText(status));
            last = DeviceInfo(found);
            const bool booted =
                firmwareFromFile ? bootAvailableDevice(found, firmwarePath)
                                 : firmwareImage && bootWithBytes(found, *firmwareImage);
            if (!booted) throw std::runtime_error("Failed to boot device!");
        }

        if (expectedState != ZIP_RAIL_ANY_STATE) {
            DeviceInfo wanted = last;
            wanted.state = expectedState;
            deviceDesc_t desc = wanted.getZiprailDeviceDesc();
            desc.nameHintOnly = true;  // the device may come back under another name
            logger::debug("Searching for booted device: {}, name used as hint only", wanted.toString());
            deviceDesc_t found;
            std::memset(&found, 0, sizeof found);
            // A device that restarted meanwhile answers from its ROM or bootloader: waiting out the
            // boot-up time-out for it would only keep the next start-up from booting it again.
            const ZiprailError_t status = retryUntil(
                bootupTimeout, [&] { return ZiprailFindFirstSuitableDevice(desc, &found); },
                [&] { return waitsForHostBoot(last, expectedState); });
            if (status != ZIP_RAIL_SUCCESS)
                throw std::runtime_error("Failed to find device after booting, error message: " + statusText(status));
            last = DeviceInfo(found);
        }

        const deviceDesc_t target = last.getZiprailDeviceDesc();
        ZiprailHandler_t handler;
        std::memset(&handler, 0, sizeof handler);
        handler.devicePath = target.name;
        handler.devicePath2 = nullptr;
        handler.protocol = last.protocol;
        const ZiprailError_t status = retryUntil(connectTimeout, [&] {
            handler.protocol = last.protocol;
            return ZiprailConnect(&handler);
        });
        if (status == ZIP_RAIL_SUCCESS) {
            linkId = handler.linkId;
            deviceInfo = last;
            deviceInfo.state = ZIP_RAIL_BOOTED;
            deviceInfo.protocol = handler.protocol;
            return;
        }
        switch (status) {
            case ZIP_RAIL_INSUFFICIENT_PERMISSIONS:
                throw std::runtime_error(fmt::format(
                    "Insufficient permissions to communicate with {} device with name \"{}\". Make sure udev rules are "
                    "set. Error: {}",
                    ZiprailStateName(target.state), target.name, statusText(status)));
            case ZIP_RAIL_DEVICE_ALREADY_IN_USE:
                throw std::runtime_error(
                    fmt::format("Cannot connect to device with name \"{}\", it is used by another process. Error: {}",
                                target.name, statusText(status)));
            default:
                throw std::runtime_error(fmt::format("Failed to connect to device with name \"{}\". Error: {}",
                                                     target.name, statusText(status)));
        }
    }
};

std::chrono::milliseconds ZiprailConnection::getConnectTimeout() {
    return timeoutFromEnv("TARVIK_CONNECT_TIMEOUT", kDefaultConnectTimeout);
}

std::chrono::milliseconds ZiprailConnection::getBootupTimeout() {
    return timeoutFromEnv("TARVIK_BOOTUP_TIMEOUT", kDefaultBootupTimeout);
}

ZiprailConnection::ZiprailConnection(const DeviceInfo& deviceDesc, std::vector<std::uint8_t> mvcmdBinary,
                                     ZiprailDeviceState_t expectedState)
    : ZiprailConnection(deviceDesc, std::make_shared<const std::vector<std::uint8_t>>(std::move(mvcmdBinary)),
                        expectedState) {}

ZiprailConnection::ZiprailConnection(const DeviceInfo& deviceDesc,
                                     std::shared_ptr<const std::vector<std::uint8_t>> mvcmdBinary,
                                     ZiprailDeviceState_t expectedState)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->firmwareFromFile = false;
    pimpl->firmwareImage = std::move(mvcmdBinary);
    pimpl->initDevice(deviceDesc, expectedState);
    // Nothing reads the image after the boot; the connection lives as long as its session.
    pimpl->firmwareImage.reset();
}

ZiprailConnection::ZiprailConnection(const DeviceInfo& deviceDesc, std::filesystem::path pathToMvcmd,
                                     ZiprailDeviceState_t expectedState)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    if (!pathToMvcmd.empty() && !std::ifstream(pathToMvcmd, std::ios::binary)) {
        throw std::runtime_error(
            "Error path doesn't exist. Note: Environment variables in path are not expanded. (E.g. '~', '$PATH').");
    }
    pimpl->firmwareFromFile = true;
    pimpl->firmwarePath = std::move(pathToMvcmd);
    pimpl->initDevice(deviceDesc, expectedState);
}

ZiprailConnection::ZiprailConnection(const DeviceInfo& deviceDesc, ZiprailDeviceState_t expectedState)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->firmwareFromFile = true;
    pimpl->initDevice(deviceDesc, expectedState);
}

ZiprailConnection::~ZiprailConnection() {
    close();
}

void ZiprailConnection::close() {
    std::lock_guard<std::mutex> lock(pimpl->closeMutex);
    if (pimpl->closed) return;
    if (pimpl->linkId != -1 && pimpl->rebootOnDestruction) {
        const int previousLinkId = pimpl->linkId;
        const ZiprailError_t status = ZiprailResetRemoteTimeout(static_cast<linkId_t>(pimpl->linkId), kResetTimeoutMs);
        if (status != ZIP_RAIL_SUCCESS) logger::debug("ZiprailResetRemoteTimeout returned: {}", statusText(status));
        pimpl->linkId = -1;
        if (pimpl->bootedByHost) {
            // Wait (bounded) for the device to come back before anyone looks for it again.
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < kWaitAfterReset) {
                try {
                    if (std::get<0>(getDeviceById(pimpl->deviceInfo.deviceId, ZIP_RAIL_ANY_STATE, false))) break;
                } catch (const std::exception&) {
                    break;  // close never throws
                }
            }
        }
        logger::debug("ZiprailResetRemote of linkId: ({})", previousLinkId);
    } else if (pimpl->linkId != -1) {
        // Without a reset the link still ends here, so its slot, socket and dispatcher threads
        // do not outlive the connection.
        const ZiprailError_t status = ZiprailCloseLink(static_cast<linkId_t>(pimpl->linkId), kResetTimeoutMs);
        if (status != ZIP_RAIL_SUCCESS) logger::debug("ZiprailCloseLink returned: {}", statusText(status));
        pimpl->linkId = -1;
    }
    pimpl->closed = true;
}

bool ZiprailConnection::isClosed() const {
    std::lock_guard<std::mutex> lock(pimpl->closeMutex);
    return pimpl->closed;
}

int ZiprailConnection::getLinkId() const {
    return pimpl->linkId;
}

DeviceInfo ZiprailConnection::getDeviceInfo() const {
    return pimpl->deviceInfo;
}

void ZiprailConnection::setRebootOnDestruction(bool reboot) {
    pimpl->rebootOnDestruction = reboot;
}

bool ZiprailConnection::getRebootOnDestruction() const {
    return pimpl->rebootOnDestruction;
}

ProfilingData ZiprailConnection::getProfilingData() const {
    ZiprailProfiling_t prof{};
    // -1 would reach the link library as 0xFF, the id its free slots carry.
    if (pimpl->linkId < 0 || ZiprailGetProfilingData(static_cast<linkId_t>(pimpl->linkId), &prof) != ZIP_RAIL_SUCCESS)
        throw std::runtime_error("Couldn't retrieve profiling data");
    return {prof.writeBytes, prof.readBytes};
}

ProfilingData ZiprailConnection::getGlobalProfilingData() {
    ZiprailProfiling_t prof{};
    if (ZiprailGetGlobalProfilingData(&prof) != ZIP_RAIL_SUCCESS)
        throw std::runtime_error("Couldn't retrieve profiling data");
    return {prof.writeBytes, prof.readBytes};
}

DeviceInfo ZiprailConnection::bootBootloader(const DeviceInfo& devInfo) {
    initialize();
    deviceDesc_t desc = devInfo.getZiprailDeviceDesc();
    const ZiprailError_t status = ZiprailBootBootloader(&desc);
    if (status != ZIP_RAIL_SUCCESS)
        throw std::runtime_error(fmt::format("Couldn't boot device to bootloader - {}", statusText(status)));
    DeviceInfo wanted = devInfo;
    wanted.state = ZIP_RAIL_BOOTLOADER;
    deviceDesc_t wantedDesc = wanted.getZiprailDeviceDesc();
    wantedDesc.nameHintOnly = true;
    deviceDesc_t found;
    std::memset(&found, 0, sizeof found);
    const ZiprailError_t searched =
        retryUntil(getBootupTimeout(), [&] { return ZiprailFindFirstSuitableDevice(wantedDesc, &found); });
    if (searched != ZIP_RAIL_SUCCESS)
        throw std::runtime_error(
            fmt::format("Failed to find device ({}), error message: {}", wanted.toString(), statusText(searched)));
    return DeviceInfo(found);
}

}  // namespace tavk
