/*
 * Collects a crash dump from a device and stamps it with metadata. collectCrashDump picks the
 * source by platform: QRNC2 reports come from an RPC call, the QRNC4 archive from the device's
 * gate; fillMetadata then completes either one. The manager borrows a plain device pointer that
 * must outlive it. A moved-from manager holds null, so querying or collecting through it throws.
 */
#include "tavk/device/CrashDumpManager.hpp"

#include <ctime>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "device/crashdump/CrashDumpStore.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/build/resources.hpp"
#include "tavk/build/version.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk {
namespace {

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct instead of the shared one of localtime, so
    // concurrent calls don't disturb each other.
    localtime_r(&now, &local);
    char text[32] = {};
    // Nineteen characters for a four-digit year, within the 32 available; storeCrashDump later
    // turns 13:07:09 into 13_07_09 for the file name.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The facts of this library build; the time stamp last.
void fillMetadata(CrashDump& dump, const DeviceBase& device) {
    dump.tarvikVersion = build::VERSION;
    dump.tarvikVersionMajor = std::to_string(build::VERSION_MAJOR);
    dump.tarvikVersionMinor = std::to_string(build::VERSION_MINOR);
    dump.tarvikVersionPatch = std::to_string(build::VERSION_PATCH);
    dump.tarvikVersionPreReleaseType = "";
    dump.tarvikVersionPreReleaseVersion = "0";
    dump.tarvikVersionBuildInfo = "";
    dump.tarvikCommitHash = build::COMMIT;
    dump.tarvikCommitDatetime = build::COMMIT_DATETIME;
    dump.tarvikBuildDatetime = build::BUILD_DATETIME;
    dump.tarvikDeviceVersion = build::DEVICE_FW_COMMIT;
    dump.tarvikBootloaderVersion = build::BOOTLOADER_VERSION;
    dump.tarvikDeviceQRNC3Version = build::DEVICE_QRNC3_FW_VERSION;
    dump.tarvikDeviceQRNC4Version = build::DEVICE_QRNC4_FW_VERSION;
    dump.osPlatform = platform::getOSPlatform();
    dump.deviceId = device.getDeviceInfo().deviceId;
    dump.crashdumpTimestamp = localTimestamp();
}

}  // namespace

CrashDumpManager::CrashDumpManager(DeviceBase* device) : device(device) {
    if (device == nullptr) throw std::invalid_argument("Device pointer cannot be null");
}

// Only the borrowed pointer is handed over, and the null left behind trips the checks in the calls
// below.
CrashDumpManager::CrashDumpManager(CrashDumpManager&& other) noexcept : device(other.device) {
    other.device = nullptr;
}

CrashDumpManager& CrashDumpManager::operator=(CrashDumpManager&& other) noexcept {
    device = other.device;
    other.device = nullptr;
    return *this;
}

bool CrashDumpManager::hasCrashDump() {
    if (device == nullptr) throw std::logic_error("CrashDumpManager has no device");
    return device->hasCrashDump();
}

// A returned dump is no proof of a crash: a QRNC2 device without one yields a default report
// collection, and a QRNC4 gate without a file yields a dump whose archive was never filled, both
// with metadata. clearCrashDump is passed on in the QRNC2 case alone.
std::unique_ptr<CrashDump> CrashDumpManager::collectCrashDump(bool clearCrashDump) {
    if (device == nullptr) throw std::logic_error("CrashDumpManager has no device");
    std::unique_ptr<CrashDump> dump;
    switch (device->getPlatform()) {
        case Platform::QRNC2:
            dump = collectDumpQRNC2(clearCrashDump);
            break;
        case Platform::QRNC3:
            throw std::runtime_error("QRNC3 crash dumps are not supported!");
        case Platform::QRNC4:
            dump = collectDumpQRNC4();
            break;
        default:
            throw std::runtime_error("Unsupported platform");
    }
    // dump is set here, since every case that does not assign it throws.
    fillMetadata(*dump, *device);
    return dump;
}

std::unique_ptr<CrashDump> CrashDumpManager::collectDumpQRNC2(bool clearCrashDump) {
    auto dump = std::make_unique<CrashDumpQRNC2>();
    // Asked first so that the RPC call, which carries the clear flag, is made only when the device
    // reports a dump.
    if (device->hasCrashDump()) {
        dump->crashReportCollection = device->getImpl()
                                          .rpcCall("getCrashDump", clearCrashDump)
                                          .as<CrashDumpQRNC2::CrashReportCollection>();
    }
    return dump;
}

std::unique_ptr<CrashDump> CrashDumpManager::collectDumpQRNC4() {
    // Loaded once into a local, so the null test and the call below use the same gate even if the
    // member changes meanwhile.
    const auto gate = device->getImpl().gate.load();
    if (!gate) throw std::runtime_error("QRNC4 device has no gate, cannot collect crashdump");
    auto dump = std::make_unique<CrashDumpQRNC4>();
    if (auto file = gate->getCrashDump()) {
        dump->crashDumpArchive = std::move(file->data);
        // The name comes from the device: only its last component is kept.
        dump->originalFilename = safeBaseName(file->filename);
    } else {
        spdlog::warn("QRNC4 crash detected but gate returned no crash dump");
    }
    return dump;
}

}  // namespace tavk
