// DeviceBootloader: connecting to a device's bootloader, its keep-alive, leaving the bootloader
// (memory boot, USB ROM boot) and the version and type queries.
#include "device/bootloader/DeviceBootloaderImpl.hpp"

#include <cstring>

#include "tavk/build/resources.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/utility/Initialization.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"

namespace tavk {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr const char* kBootloaderStream = "__bootloader";
constexpr const char* kWatchdogStream = "__watchdog";
constexpr std::size_t kWatchdogWriteSize = 64;
constexpr milliseconds kWatchdogTimeout{1500};
constexpr milliseconds kKeepAlivePeriod = kWatchdogTimeout / 2;
constexpr milliseconds kMonitorPeriod{1500};
constexpr milliseconds kMissedKeepAlive = kWatchdogTimeout * 4;
constexpr milliseconds kStartGrace{5000};
constexpr milliseconds kAfterKeepAlive{500};
// The device answers the final keep-alive or drops the link; a bootloader that does neither
// must not keep the caller waiting for ever.
constexpr milliseconds kFinalAnswerWait{2000};
constexpr const char* kFlashUtility = "tarvik_flash_bootloader";
constexpr const char* kDocumentation = "the tarvik-core README (section Bootloader)";

bootloader::request::BootMemory bootRequest(const std::vector<std::uint8_t>& image) {
    if (image.empty()) throw std::invalid_argument("Firmware image is empty");
    bootloader::request::BootMemory boot;
    boot.totalSize = field32(image.size(), "Firmware image size");
    boot.numPackets = bootloader::packetCount(boot.totalSize);
    return boot;
}

}  // namespace

void DeviceBootloader::Impl::openStream() {
    stream.emplace(connection, kBootloaderStream, bootloader::kBulkPacketSize);
}

void DeviceBootloader::Impl::connectBooting(const std::filesystem::path& pathToBootloader, Type imageType) {
    if (!pathToBootloader.empty()) {
        connection = std::make_shared<ZiprailConnection>(deviceInfo, pathToBootloader, ZIP_RAIL_BOOTLOADER);
    } else {
        connection = std::make_shared<ZiprailConnection>(
            deviceInfo, Resources::getInstance().getBootloaderFirmware(imageType), ZIP_RAIL_BOOTLOADER);
    }
}

// The device left (or is leaving) its bootloader: its link ends without a reset, which would only
// hit the image it is starting.
void DeviceBootloader::Impl::dropConnection() {
    stream.reset();
    destroyWatchdog();
    if (connection) {
        connection->setRebootOnDestruction(false);
        connection->close();
    }
}

Version DeviceBootloader::Impl::requestVersion() {
    if (!sendRequest(bootloader::request::GetBootloaderVersion{}))
        throw std::runtime_error("Couldn't get bootloader version");
    bootloader::response::BootloaderVersion answer;
    if (!receiveResponse(answer)) throw std::runtime_error("Couldn't parse version response");
    Version found(answer.major, answer.minor, answer.patch);
    if (found < minVersion(bootloader::request::GetBootloaderCommit::VERSION)) return found;
    const bootloader::request::GetBootloaderCommit commitRequest;
    stream->write(&commitRequest, sizeof commitRequest);
    bootloader::response::BootloaderCommit commit;
    if (!receiveResponse(commit)) throw std::runtime_error("Couldn't get bootloader commit");
    return Version(answer.major, answer.minor, answer.patch, Version::PreReleaseType::NONE, std::nullopt,
                   bootloader::fieldText(commit.commitStr));
}

void DeviceBootloader::Impl::createWatchdog() {
    if (watchdogThread.joinable() || monitorThread.joinable())
        throw std::runtime_error("Watchdog already created. Destroy it first.");
    watchdogRunning = true;
    {
        std::lock_guard<std::mutex> lock(lastWatchdogPingTimeMtx);
        lastWatchdogPingTime = steady_clock::now() + kStartGrace;
    }
    auto pause = [this](milliseconds period) {
        std::unique_lock<std::mutex> lock(pauseMutex);
        pauseCv.wait_for(lock, period, [this] { return !watchdogRunning.load(); });
    };
    monitorThread = std::thread([this, pause] {
        while (watchdogRunning) {
            pause(kMonitorPeriod);
            steady_clock::time_point last;
            {
                std::lock_guard<std::mutex> lock(lastWatchdogPingTimeMtx);
                last = lastWatchdogPingTime;
            }
            if (watchdogRunning && steady_clock::now() - last > kMissedKeepAlive) {
                logger::warn("Monitor thread (device: {} [{}]) - ping was missed, closing the device connection",
                             deviceInfo.deviceId, deviceInfo.name);
                watchdogRunning = false;
                if (connection) connection->close();
            }
        }
    });
    watchdogThread = std::thread([this, pause] {
        try {
            ZiprailStream keepAlive(connection, kWatchdogStream, kWatchdogWriteSize);
            const std::uint8_t running[4] = {0, 0, 0, 0};
            const std::uint8_t stopping[4] = {1, 0, 0, 0};
            try {
                while (watchdogRunning) {
                    keepAlive.write(running, sizeof running);
                    {
                        std::lock_guard<std::mutex> lock(lastWatchdogPingTimeMtx);
                        lastWatchdogPingTime = steady_clock::now();
                    }
                    pause(kKeepAlivePeriod);
                }
            } catch (const std::exception&) {
            }
            try {
                keepAlive.write(stopping, sizeof stopping);
                std::vector<std::uint8_t> answer;
                keepAlive.read(answer, kFinalAnswerWait);
            } catch (const std::exception&) {
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(kAfterKeepAlive);
    });
}

void DeviceBootloader::Impl::destroyWatchdog() {
    watchdogRunning = false;
    {
        std::lock_guard<std::mutex> lock(pauseMutex);
        pauseCv.notify_all();
    }
    if (watchdogThread.joinable()) watchdogThread.join();
    if (monitorThread.joinable()) monitorThread.join();
}

void DeviceBootloader::Impl::init(bool embeddedImage, const std::filesystem::path& pathToBootloader,
                                  std::optional<Type> wish, bool allowFlashing) {
    (void)embeddedImage;
    stream.reset();
    allowFlashingBootloader = allowFlashing;
    type = wish.value_or(Type::USB);
    if ((deviceInfo.state == ZIP_RAIL_ANY_STATE || deviceInfo.protocol == ZIP_RAIL_ANY_PROTOCOL) &&
        (!deviceInfo.deviceId.empty() || !deviceInfo.name.empty())) {
        deviceDesc_t found;
        std::memset(&found, 0, sizeof found);
        if (ZiprailConnection::findFirstSuitableDevice(deviceInfo, found) != ZIP_RAIL_SUCCESS)
            throw std::runtime_error("Specified device not found");
        deviceInfo = DeviceInfo(found);
        logger::debug("Found an actual device by given DeviceInfo: {}", deviceInfo.toString());
    }
    try {
        switch (deviceInfo.state) {
            case ZIP_RAIL_UNBOOTED:
                connectBooting(pathToBootloader, type);
                openStream();
                createWatchdog();
                version = requestVersion();
                embedded = true;
                break;
            case ZIP_RAIL_BOOTLOADER:
            case ZIP_RAIL_BOOTED_NON_EXCLUSIVE: {
                if (deviceInfo.state == ZIP_RAIL_BOOTED_NON_EXCLUSIVE)
                    deviceInfo = ZiprailConnection::bootBootloader(deviceInfo);
                connection = std::make_shared<ZiprailConnection>(deviceInfo, ZIP_RAIL_BOOTLOADER);
                createWatchdog();
                openStream();
                version = requestVersion();
                if (!supports<bootloader::request::GetBootloaderType>()) {
                    if ((!wish || *wish == Type::USB) && !allowFlashing) {
                        type = Type::USB;
                        embedded = false;
                    } else {
                        const Type wanted = wish.value_or(Type::USB);
                        if (!sendRequest(bootloader::request::UsbRomBoot{}))
                            throw std::runtime_error("Error trying to connect to device");
                        dropConnection();
                        connectBooting(pathToBootloader, wanted);
                        createWatchdog();
                        openStream();
                        version = requestVersion();
                        type = wanted;
                        embedded = true;
                    }
                } else {
                    if (!sendRequest(bootloader::request::GetBootloaderType{}))
                        throw std::runtime_error("Error trying to connect to device");
                    bootloader::response::BootloaderType reported;
                    if (!receiveResponse(reported)) throw std::runtime_error("Error trying to connect to device");
                    type = reported.type;
                    const Type wanted = wish.value_or(type);
                    if ((wish && *wish != type) || allowFlashing) {
                        const auto image = Resources::getInstance().getBootloaderFirmware(wanted);
                        if (!sendRequest(bootRequest(image)))
                            throw std::runtime_error("Error trying to connect to device");
                        writeBulk(image.data(), image.size());
                        dropConnection();
                        connection = std::make_shared<ZiprailConnection>(deviceInfo, ZIP_RAIL_BOOTLOADER);
                        createWatchdog();
                        openStream();
                        version = requestVersion();
                        type = wanted;
                        embedded = true;
                    } else {
                        embedded = false;
                    }
                }
                break;
            }
            default:
                throw std::runtime_error("Device not in UNBOOTED, BOOTLOADER or FLASH_BOOTED state");
        }
    } catch (...) {
        destroyWatchdog();
        throw;
    }
    deviceInfo.state = ZIP_RAIL_BOOTLOADER;
    logger::debug("Connected bootloader version {}", version.toString());
    if (type == Type::NETWORK && version < DeviceBootloader::getEmbeddedBootloaderVersion()) {
        logger::warn(
            "An optional NETWORK bootloader update is available (installed: {}, available: {}). Updating is "
            "recommended to improve device discoverability. Run 'tarvik --flash' or '{}', or see {} for more "
            "information.",
            version.toString(), DeviceBootloader::getEmbeddedBootloaderVersion().toString(), kFlashUtility,
            kDocumentation);
    }
}

void DeviceBootloader::Impl::writeBulk(const std::uint8_t* data, std::size_t size) {
    stream->writeSplit(data, size, bootloader::kBulkPacketSize);
}

void DeviceBootloader::Impl::close() {
    if (closed.exchange(true)) return;
    const auto start = steady_clock::now();
    logger::debug("DeviceBootloader about to be closed...");
    if (connection) connection->close();
    destroyWatchdog();
    stream.reset();
    logger::debug("DeviceBootloader closed, {}", duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// ---- Public members ----

DeviceBootloader::DeviceBootloader(const DeviceInfo& devInfo) : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->deviceInfo = devInfo;
    pimpl->init(true, {}, std::nullopt, false);
}

DeviceBootloader::DeviceBootloader(const DeviceInfo& devInfo, bool allowFlashingBootloader, FlagTag)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->deviceInfo = devInfo;
    pimpl->init(true, {}, std::nullopt, allowFlashingBootloader);
}

DeviceBootloader::DeviceBootloader(const DeviceInfo& devInfo, const std::filesystem::path& pathToBootloader,
                                   bool allowFlashingBootloader)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->deviceInfo = devInfo;
    pimpl->init(false, pathToBootloader, std::nullopt, allowFlashingBootloader);
}

DeviceBootloader::DeviceBootloader(const DeviceInfo& devInfo, Type type, bool allowFlashingBootloader)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->deviceInfo = devInfo;
    pimpl->init(true, {}, type, allowFlashingBootloader);
}

DeviceBootloader::DeviceBootloader(std::string nameOrDeviceId, bool allowFlashingBootloader)
    : pimpl(std::make_unique<Impl>()) {
    initialize();
    pimpl->deviceInfo = DeviceInfo(std::move(nameOrDeviceId));
    pimpl->init(true, {}, std::nullopt, allowFlashingBootloader);
}

DeviceBootloader::~DeviceBootloader() {
    close();
}

void DeviceBootloader::close() {
    pimpl->close();
}

bool DeviceBootloader::isClosed() const {
    return pimpl->closed || !pimpl->watchdogRunning;
}

Version DeviceBootloader::getVersion() const {
    return pimpl->version;
}

DeviceBootloader::Type DeviceBootloader::getType() const {
    return pimpl->type;
}

bool DeviceBootloader::isEmbeddedVersion() const {
    return pimpl->embedded;
}

bool DeviceBootloader::isAllowedFlashingBootloader() const {
    return pimpl->allowFlashingBootloader;
}

DeviceInfo DeviceBootloader::getDeviceInfo() const {
    return pimpl->deviceInfo;
}

void DeviceBootloader::setResponseTimeout(std::chrono::milliseconds timeout) {
    pimpl->responseTimeout = timeout;
}

void DeviceBootloader::bootMemory(const std::vector<std::uint8_t>& firmware) {
    if (!pimpl->sendRequest(bootRequest(firmware))) throw std::runtime_error("Error trying to connect to device");
    // From here the device starts the image once it has it: a link lost during the transfer must
    // not reset it.
    if (pimpl->connection) pimpl->connection->setRebootOnDestruction(false);
    pimpl->writeBulk(firmware.data(), firmware.size());
    try {
        std::vector<std::uint8_t> ignored;
        pimpl->receiveResponseData(ignored);  // ends when the device drops the link to start the image
    } catch (const std::exception&) {
    }
}

void DeviceBootloader::bootUsbRomBootloader() {
    // Cleared before sending: the device may drop the link as soon as it has the request.
    if (pimpl->connection) pimpl->connection->setRebootOnDestruction(false);
    if (!pimpl->sendRequest(bootloader::request::UsbRomBoot{})) {
        if (pimpl->connection) pimpl->connection->setRebootOnDestruction(true);
        throw std::runtime_error("Error trying to connect to device");
    }
    try {
        std::vector<std::uint8_t> ignored;
        pimpl->receiveResponseData(ignored);
    } catch (const std::exception&) {
    }
}

bool DeviceBootloader::isUserBootloader() {
    if (!pimpl->supports<bootloader::request::IsUserBootloader>()) return false;
    pimpl->sendRequestThrow(bootloader::request::IsUserBootloader{});
    bootloader::response::IsUserBootloader answer;
    pimpl->receiveResponseThrow(answer);
    return answer.isUserBootloader != 0;
}

bool DeviceBootloader::isUserBootloaderSupported() {
    return pimpl->type == Type::NETWORK && pimpl->supports<bootloader::request::IsUserBootloader>();
}

Version DeviceBootloader::getEmbeddedBootloaderVersion() {
    return Version(build::BOOTLOADER_VERSION);
}

std::vector<std::uint8_t> DeviceBootloader::getEmbeddedBootloaderBinary(Type type) {
    return Resources::getInstance().getBootloaderFirmware(type);
}

std::tuple<bool, DeviceInfo> DeviceBootloader::getFirstAvailableDevice() {
    const auto devices = ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, true, 500);
    for (const auto state : {ZIP_RAIL_UNBOOTED, ZIP_RAIL_BOOTLOADER, ZIP_RAIL_BOOTED_NON_EXCLUSIVE}) {
        for (const auto& device : devices)
            if (device.state == state) return {true, device};
    }
    return {false, DeviceInfo()};
}

std::vector<DeviceInfo> DeviceBootloader::getAllAvailableDevices() {
    std::vector<DeviceInfo> available;
    for (const auto& device : ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, true, 500))
        if (device.state != ZIP_RAIL_BOOTED) available.push_back(device);
    return available;
}

}  // namespace tavk
