#include "tavk/device/DeviceInfo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tavk/link/Ziprail.h"
#include "tavk/platform/Platform.hpp"

namespace tavk {

namespace {
std::string boundedText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// The member is public and may hold any number a caller or a peer put there: read it as the
// integer it is, so a value outside the enumeration is named, not loaded as the enum.
const char* stateName(const ZiprailDeviceState_t& state) {
    std::uint32_t raw = 0;
    static_assert(sizeof raw == sizeof state);
    std::memcpy(&raw, &state, sizeof raw);
    return raw <= ZIP_RAIL_GATE_SETUP ? ZiprailStateName(static_cast<ZiprailDeviceState_t>(raw))
                                      : "INVALID_ENUM_VALUE";
}
// A USB port path: the bus number, then for each hub port a '.' and the port number (all from
// 1 to 255, at most 7 ports), or the bus number and a '.' alone.
bool isUsbPortPath(const std::string& text) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    const bool busAlone = parts.size() == 2 && parts[1].empty();
    if (busAlone) parts.pop_back();
    if ((parts.size() < 2 && !busAlone) || parts.size() > 8) return false;
    return std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
        return !part.empty() && part.size() <= 3 && part[0] != '0' && std::stoi(part) <= 255;
    });
}

// A text of digits and dots alone was meant as an address or a port path: one that is neither
// would be searched for as a name that no device can have.
void refuseMalformedAddress(const std::string& text) {
    if (text.find_first_not_of("0123456789.") != std::string::npos) return;
    if (platform::isIPv4Address(text) || isUsbPortPath(text)) return;
    throw std::invalid_argument(fmt::format(
        "'{}' is neither an IPv4 address (four numbers from 0 to 255, such as 127.0.0.2) nor a USB port path (a bus "
        "and hub port numbers from 1, such as 1.3.2)",
        text));
}
}  // namespace

DeviceInfo::DeviceInfo(const deviceDesc_t& desc)
    : name(boundedText(desc.name, sizeof desc.name)),
      deviceId(boundedText(desc.mxid, sizeof desc.mxid)),
      state(desc.state),
      protocol(desc.protocol),
      platform(desc.platform),
      status(desc.status) {}

DeviceInfo::DeviceInfo(std::string name, std::string deviceId, ZiprailDeviceState_t state, ZiprailProtocol_t protocol,
                       ZiprailPlatform_t platform, ZiprailError_t status)
    : name(std::move(name)),
      deviceId(std::move(deviceId)),
      state(state),
      protocol(protocol),
      platform(platform),
      status(status) {}

DeviceInfo::DeviceInfo(std::string deviceIdOrName) {
    if (deviceIdOrName.find('.') != std::string::npos) {
        refuseMalformedAddress(deviceIdOrName);
        if (platform::isIPv4Address(deviceIdOrName)) protocol = ZIP_RAIL_TCP_IP;
        name = std::move(deviceIdOrName);
    } else {
        deviceId = std::move(deviceIdOrName);
    }
}

DeviceInfo DeviceInfo::local() {
    return DeviceInfo("", "", ZIP_RAIL_BOOTED, ZIP_RAIL_LOCAL_SHDMEM, ZIP_RAIL_ANY_PLATFORM, ZIP_RAIL_SUCCESS);
}

deviceDesc_t DeviceInfo::getZiprailDeviceDesc() const {
    deviceDesc_t desc;
    std::memset(&desc, 0, sizeof desc);
    std::memcpy(desc.mxid, deviceId.data(), std::min(deviceId.size(), sizeof desc.mxid - 1));
    std::memcpy(desc.name, name.data(), std::min(name.size(), sizeof desc.name - 1));
    desc.protocol = protocol;
    desc.platform = platform;
    desc.state = state;
    desc.status = status;
    desc.nameHintOnly = false;
    return desc;
}

std::string DeviceInfo::toString() const {
    return fmt::format("DeviceInfo(name={}, deviceId={}, {}, {}, {}, {})", name, deviceId, stateName(state),
                       ZiprailProtocolName(protocol), ZiprailPlatformName(platform), ZiprailErrorName(status));
}

}  // namespace tavk
