#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk {

/// A device as a search reports it: where it sits, its chip id, its boot state, transport,
/// platform and what the search could do with it.
struct TAVK_API DeviceInfo {
    DeviceInfo() = default;
    /// Copies a link-library record; name and id are read up to their first NUL.
    explicit DeviceInfo(const deviceDesc_t& desc);
    /// A record of these fields as given.
    DeviceInfo(std::string name, std::string deviceId, ZiprailDeviceState_t state, ZiprailProtocol_t protocol,
               ZiprailPlatform_t platform, ZiprailError_t status);
    /// A text as a user types it: with a '.' it is the name (an IPv4 address also selects
    /// ZIP_RAIL_TCP_IP); any other text is the device id. A text of digits and dots alone that
    /// is neither an IPv4 address nor a USB port path ("127.0.0") throws std::invalid_argument
    /// naming it.
    explicit DeviceInfo(std::string deviceIdOrName);

    /// The record of the local shared-memory link.
    static DeviceInfo local();

    /// The device id (older name of getDeviceId).
    std::string getMxId() const { return deviceId; }
    /// The device id: the chip's unique id as the device reports it, empty when not known.
    std::string getDeviceId() const { return deviceId; }
    /// The search template: id cut to 31 bytes, name to 63, nameHintOnly false.
    deviceDesc_t getZiprailDeviceDesc() const;
    /// "DeviceInfo(name=…, deviceId=…, STATE, PROTOCOL, PLATFORM, STATUS)".
    std::string toString() const;

    /// Where the device sits: its IP address or USB port path ("1.3"); empty matches any.
    std::string name;
    /// The chip's unique id; empty matches any.
    std::string deviceId;
    /// Boot state (unbooted, bootloader, booted…); ZIP_RAIL_ANY_STATE matches any.
    ZiprailDeviceState_t state = ZIP_RAIL_ANY_STATE;
    /// Transport (USB, TCP/IP, shared memory); ZIP_RAIL_ANY_PROTOCOL matches any.
    ZiprailProtocol_t protocol = ZIP_RAIL_ANY_PROTOCOL;
    /// Chip platform; ZIP_RAIL_ANY_PLATFORM matches any.
    ZiprailPlatform_t platform = ZIP_RAIL_ANY_PLATFORM;
    /// What the search could do with the device: ZIP_RAIL_SUCCESS when it can be opened, else
    /// why not (for example insufficient permissions).
    ZiprailError_t status = ZIP_RAIL_SUCCESS;
};

}  // namespace tavk
