#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk {

/// A device as a search reports it: where it sits, its chip id, its boot state, transport,
/// platform and what the search could do with it.
struct TAVK_API DeviceInfo {
    DeviceInfo() = default;
    explicit DeviceInfo(const deviceDesc_t& desc);
    DeviceInfo(std::string name, std::string deviceId, ZiprailDeviceState_t state, ZiprailProtocol_t protocol,
               ZiprailPlatform_t platform, ZiprailError_t status);
    /// A text as a user types it: with a '.' it is the name (an IPv4 address also selects
    /// ZIP_RAIL_TCP_IP); any other text is the device id. A text of digits and dots alone that
    /// is neither an IPv4 address nor a USB port path ("127.0.0") throws std::invalid_argument
    /// naming it.
    explicit DeviceInfo(std::string deviceIdOrName);

    /// The record of the local shared-memory link.
    static DeviceInfo local();

    std::string getMxId() const { return deviceId; }
    std::string getDeviceId() const { return deviceId; }
    /// The search template: id cut to 31 bytes, name to 63, nameHintOnly false.
    deviceDesc_t getZiprailDeviceDesc() const;
    /// "DeviceInfo(name=…, deviceId=…, STATE, PROTOCOL, PLATFORM, STATUS)".
    std::string toString() const;

    std::string name;
    std::string deviceId;
    ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE;
    ZiprailProtocol_t protocol = ZIP_RAIL_ANY_PROTOCOL;
    ZiprailPlatform_t platform = ZIP_RAIL_ANY_PLATFORM;
    ZiprailError_t status = ZIP_RAIL_SUCCESS;
};

}  // namespace tavk
