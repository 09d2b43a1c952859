// Device search and the environment filters (static members of ZiprailConnection).
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Initialization.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/SplitList.hpp"

namespace tavk {

namespace {

constexpr unsigned kMaxDevices = 64;

std::string envText(const char* name) {
    return utility::getEnvAs<std::string>(name, "", Logging::getInstance().logger, true);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void setName(deviceDesc_t& desc, const std::string& name) {
    std::memset(desc.name, 0, sizeof desc.name);
    std::memcpy(desc.name, name.data(), std::min(name.size(), sizeof desc.name - 1));
}

void warnInvalid(const DeviceInfo& info) {
    if (info.status == ZIP_RAIL_INSUFFICIENT_PERMISSIONS) {
        logger::warn(
            "Insufficient permissions to communicate with {} device having name \"{}\". Make sure udev rules "
            "are set",
            ZiprailStateName(info.state), info.name);
    } else {
        logger::warn("skipping {} device having name \"{}\" (status: {})", ZiprailStateName(info.state), info.name,
                     ZiprailErrorName(info.status));
    }
}

deviceDesc_t searchTemplate(ZiprailDeviceState_t state) {
    DeviceInfo info;
    info.state = state;
    info.protocol = getProtocolFromEnv();
    info.platform = getPlatformFromEnv();
    return info.getZiprailDeviceDesc();
}

std::tuple<bool, DeviceInfo> firstDevice(const deviceDesc_t& wanted, bool skipInvalidDevice) {
    deviceDesc_t found;
    std::memset(&found, 0, sizeof found);
    if (ZiprailFindFirstSuitableDevice(wanted, &found) != ZIP_RAIL_SUCCESS) return {false, DeviceInfo()};
    DeviceInfo info(found);
    if (skipInvalidDevice && info.status != ZIP_RAIL_SUCCESS) {
        warnInvalid(info);
        return {false, DeviceInfo()};
    }
    return {true, info};
}

}  // namespace

ZiprailPlatform_t getPlatformFromEnv() {
    const std::string text = lowerCase(envText("TARVIK_PLATFORM"));
    if (text.empty() || text == "any") return ZIP_RAIL_ANY_PLATFORM;
    if (text == "qrnc2" || text == "myriadx") return ZIP_RAIL_MYRIAD_X;
    if (text == "qrnc3") return ZIP_RAIL_QRNC3;
    if (text == "qrnc4") return ZIP_RAIL_QRNC4;
    spdlog::warn("Unsupported platform specified");
    return ZIP_RAIL_ANY_PLATFORM;
}

ZiprailProtocol_t getProtocolFromEnv() {
    const std::string text = lowerCase(envText("TARVIK_PROTOCOL"));
    if (text.empty() || text == "any") return ZIP_RAIL_ANY_PROTOCOL;
    if (text == "usb") return ZIP_RAIL_USB_VSC;
    if (text == "tcpip") return ZIP_RAIL_TCP_IP;
    if (text == "tcpshd") return ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM;
    if (text == "shdmem") return ZIP_RAIL_LOCAL_SHDMEM;
    logger::warn("Unsupported protocol specified");
    return ZIP_RAIL_ANY_PROTOCOL;
}

bool isInCommaSeparatedVar(const std::string& list, const std::string& value) {
    const auto items = utility::splitList(list, ",");
    return std::find(items.begin(), items.end(), value) != items.end();
}

std::vector<DeviceInfo> filterDevices(const std::vector<DeviceInfo>& deviceInfos, bool skipInvalidDevices) {
    const std::string mxidList = envText("TARVIK_DEVICE_MXID_LIST");
    const std::string idList = envText("TARVIK_DEVICE_ID_LIST");
    const std::string nameList = envText("TARVIK_DEVICE_NAME_LIST");
    std::vector<DeviceInfo> kept;
    for (const auto& info : deviceInfos) {
        const bool pass = (mxidList.empty() || isInCommaSeparatedVar(mxidList, info.deviceId)) &&
                          (idList.empty() || isInCommaSeparatedVar(idList, info.deviceId)) &&
                          (nameList.empty() || isInCommaSeparatedVar(nameList, info.name));
        if (pass) {
            logger::info("Adding device to the filtered list: {}", info.toString());
            kept.push_back(info);
        } else {
            logger::info("Skipping device: {}", info.toString());
        }
    }
    std::vector<DeviceInfo> result;
    for (const auto& info : kept) {
        if (!skipInvalidDevices || info.status == ZIP_RAIL_SUCCESS) {
            result.push_back(info);
        } else {
            warnInvalid(info);
        }
    }
    return result;
}

ZiprailError_t ZiprailConnection::findFirstSuitableDevice(const DeviceInfo& info, deviceDesc_t& found) {
    initialize();
    const deviceDesc_t wanted = info.getZiprailDeviceDesc();
    const ZiprailError_t status = ZiprailFindFirstSuitableDevice(wanted, &found);
    if (status != ZIP_RAIL_SUCCESS && info.protocol == ZIP_RAIL_TCP_IP && info.deviceId.empty() &&
        platform::isIPv4Address(info.name)) {
        // A dotted name may just as well be a USB port path.
        logger::trace("No network device answered at \"{}\", retrying it as a USB port path", info.name);
        deviceDesc_t usb = wanted;
        usb.protocol = ZIP_RAIL_USB_VSC;
        return ZiprailFindFirstSuitableDevice(usb, &found);
    }
    return status;
}

std::vector<DeviceInfo> ZiprailConnection::getAllConnectedDevices(ZiprailDeviceState_t state, bool skipInvalidDevices,
                                                                  int timeoutMs) {
    initialize();
    const deviceDesc_t wanted = searchTemplate(state);
    std::array<deviceDesc_t, kMaxDevices> found{};
    unsigned count = 0;
    const ZiprailError_t status = ZiprailFindAllSuitableDevices(wanted, found.data(), kMaxDevices, &count, timeoutMs);
    if (status == ZIP_RAIL_DEVICE_NOT_FOUND) return {};
    if (status != ZIP_RAIL_SUCCESS)
        throw std::runtime_error(
            fmt::format("Couldn't retrieve all connected devices - status {}", static_cast<int>(status)));
    std::vector<DeviceInfo> devices;
    for (unsigned i = 0; i < std::min(count, kMaxDevices); ++i) devices.emplace_back(found[i]);

    std::vector<DeviceInfo> filtered = filterDevices(devices, skipInvalidDevices);
    const auto names = utility::splitList(envText("TARVIK_DEVICE_NAME_LIST"), ",");
    const bool allNamesFound = std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::any_of(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.name == name; });
    });
    if (!filtered.empty() && allNamesFound) return filtered;

    // Devices the broadcast did not reach (another subnet, say) answer when asked by address.
    for (const auto& name : names) {
        deviceDesc_t byName = wanted;
        setName(byName, name);
        count = 0;
        if (ZiprailFindAllSuitableDevices(byName, found.data(), kMaxDevices, &count, timeoutMs) != ZIP_RAIL_SUCCESS)
            throw std::runtime_error("Couldn't retrieve all connected devices while searching by name");
        for (unsigned i = 0; i < std::min(count, kMaxDevices); ++i) {
            DeviceInfo info(found[i]);
            logger::debug("Found device by name: {}", info.toString());
            const bool known = std::any_of(devices.begin(), devices.end(),
                                           [&](const DeviceInfo& d) { return d.deviceId == info.deviceId; });
            if (!known) devices.push_back(info);
        }
    }
    return filterDevices(devices, skipInvalidDevices);
}

std::tuple<bool, DeviceInfo> ZiprailConnection::getFirstDevice(ZiprailDeviceState_t state, bool skipInvalidDevice) {
    initialize();
    return firstDevice(searchTemplate(state), skipInvalidDevice);
}

std::tuple<bool, DeviceInfo> ZiprailConnection::getDeviceById(std::string deviceId, ZiprailDeviceState_t state,
                                                              bool skipInvalidDevice) {
    initialize();
    DeviceInfo info;
    info.deviceId = std::move(deviceId);
    info.state = state;
    return firstDevice(info.getZiprailDeviceDesc(), skipInvalidDevice);
}

}  // namespace tavk
