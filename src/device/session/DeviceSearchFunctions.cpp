// The static device searches of DeviceBase: which device a new session may take.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "tavk/device/DeviceBase.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"

namespace tavk {
namespace {

using namespace std::chrono;

// States a new session can take a device in, by priority.
constexpr std::array<ZiprailDeviceState_t, 5> kAvailableStates = {
    ZIP_RAIL_UNBOOTED, ZIP_RAIL_BOOTLOADER, ZIP_RAIL_BOOTED_NON_EXCLUSIVE, ZIP_RAIL_GATE, ZIP_RAIL_GATE_SETUP};

// States in which a device is looked up by id or name.
constexpr std::array<ZiprailDeviceState_t, 4> kLookupStates = {ZIP_RAIL_UNBOOTED, ZIP_RAIL_BOOTLOADER, ZIP_RAIL_GATE,
                                                               ZIP_RAIL_GATE_SETUP};

}  // namespace

std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice(milliseconds timeout, std::function<void()> callback) {
    const auto start = steady_clock::now();
    std::map<std::string, DeviceInfo> invalid;
    std::optional<DeviceInfo> found;
    for (bool first = true;; first = false) {
        const auto devices = ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, false, first ? 30 : 500);
        auto consider = [&](ZiprailDeviceState_t state, bool localOnly) {
            for (const auto& device : devices) {
                if (found || device.state != state) continue;
                if (localOnly && device.protocol != ZIP_RAIL_LOCAL_SHDMEM) continue;
                if (device.status == ZIP_RAIL_SUCCESS) {
                    found = device;
                } else {
                    invalid[device.name] = device;
                }
            }
        };
        for (auto state : kAvailableStates) consider(state, false);
        consider(ZIP_RAIL_BOOTED, true);
        if (found) break;
        if (callback) callback();
        if (timeout < 100ms) {
            if (timeout > 0ms) std::this_thread::sleep_for(timeout);
            break;
        }
        std::this_thread::sleep_for(100ms);
        if (steady_clock::now() - start >= timeout) break;
    }
    for (const auto& [name, device] : invalid) {
        if (device.status == ZIP_RAIL_INSUFFICIENT_PERMISSIONS) {
            logger::warn(
                "Insufficient permissions to communicate with {} device with name \"{}\". Make sure udev rules are set",
                ZiprailStateName(device.state), device.name);
        } else {
            logger::warn("Skipping {} device with name \"{}\" ({})", ZiprailStateName(device.state), device.name,
                         device.deviceId);
        }
    }
    if (found) return {true, *found};
    return ZiprailConnection::getFirstDevice(ZIP_RAIL_BOOTED, true);
}

std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice(milliseconds timeout) {
    return getAnyAvailableDevice(timeout, nullptr);
}

std::tuple<bool, DeviceInfo> DeviceBase::getAnyAvailableDevice() {
    return getAnyAvailableDevice(getDefaultSearchTime(), nullptr);
}

std::tuple<bool, DeviceInfo> DeviceBase::getFirstAvailableDevice(bool skipInvalidDevice) {
    const auto devices = ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, skipInvalidDevice, 500);
    for (auto state : kAvailableStates) {
        for (const auto& device : devices)
            if (device.state == state) return {true, device};
    }
    return {false, DeviceInfo()};
}

std::vector<DeviceInfo> DeviceBase::getAllAvailableDevices() {
    std::vector<DeviceInfo> available;
    for (const auto& device : ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, true, 500))
        if (device.state != ZIP_RAIL_BOOTED) available.push_back(device);
    return available;
}

std::vector<DeviceInfo> DeviceBase::getAllConnectedDevices() {
    return ZiprailConnection::getAllConnectedDevices(ZIP_RAIL_ANY_STATE, true, 500);
}

std::tuple<bool, DeviceInfo> DeviceBase::getDeviceById(std::string deviceId) {
    for (auto state : kLookupStates) {
        auto result = ZiprailConnection::getDeviceById(deviceId, state, true);
        if (std::get<0>(result)) return result;
    }
    return {false, DeviceInfo()};
}

std::tuple<bool, DeviceInfo> DeviceBase::getDeviceByIdOrName(std::string nameOrId) {
    DeviceInfo wanted(nameOrId);
    for (auto state : kLookupStates) {
        wanted.state = state;
        deviceDesc_t desc;
        std::memset(&desc, 0, sizeof desc);
        if (ZiprailConnection::findFirstSuitableDevice(wanted, desc) != ZIP_RAIL_SUCCESS) continue;
        if (desc.status == ZIP_RAIL_SUCCESS) return {true, DeviceInfo(desc)};
        logger::warn("skipping {} device having name \"{}\" (status: {})", ZiprailStateName(state), desc.name,
                     ZiprailErrorName(desc.status));
    }
    return {false, DeviceInfo()};
}

std::optional<bool> DeviceBase::isInSetupMode(const std::string& deviceIdOrName) {
    const auto [found, info] = getDeviceByIdOrName(deviceIdOrName);
    if (!found) return std::nullopt;
    logger::debug("isInSetupMode() resolved device info: {}", info.toString());
    return info.state == ZIP_RAIL_GATE_SETUP;
}

std::vector<std::uint8_t> DeviceBase::getEmbeddedDeviceBinary(Config config) {
    return Resources::getInstance().getDeviceFirmware(config, {});
}

std::vector<std::uint8_t> DeviceBase::getEmbeddedDeviceBinary(bool usb2Mode, OpenVINO::Version version) {
    return Resources::getInstance().getDeviceFirmware(usb2Mode, version);
}

ProfilingData DeviceBase::getGlobalProfilingData() {
    return ZiprailConnection::getGlobalProfilingData();
}

}  // namespace tavk
