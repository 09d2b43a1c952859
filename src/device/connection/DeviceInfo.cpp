#include "tavk/device/DeviceInfo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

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
