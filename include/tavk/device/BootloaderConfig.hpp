#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "tavk/common/UsbSpeed.hpp"
#include "tavk/device/BootloaderLayout.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk::bootloader {

/// USB settings of the bootloader.
struct TAVK_API UsbConfig {
    std::int32_t timeoutMs = 3000;
    UsbSpeed maxUsbSpeed = UsbSpeed::HIGH;
    std::uint16_t vid = 0x03E7, pid = 0xF63C;
    TAVK_MEMBER_LIST_TOLERANT(UsbConfig, timeoutMs, maxUsbSpeed, vid, pid)
};

/// Network settings of the bootloader. IPv4 values hold the address bytes in network order.
struct TAVK_API NetworkConfig {
    std::int32_t timeoutMs = 30000;
    std::uint32_t ipv4 = 0, ipv4Mask = 0, ipv4Gateway = 0, ipv4Dns = 0, ipv4DnsAlt = 0;
    bool staticIpv4 = false;
    std::array<std::uint32_t, 4> ipv6{};
    std::uint32_t ipv6Prefix = 0;
    std::array<std::uint32_t, 4> ipv6Gateway{}, ipv6Dns{}, ipv6DnsAlt{};
    bool staticIpv6 = false;
    std::array<std::uint8_t, 6> mac{};
    TAVK_MEMBER_LIST_TOLERANT(NetworkConfig, timeoutMs, ipv4, ipv4Mask, ipv4Gateway, ipv4Dns, ipv4DnsAlt, staticIpv4,
                              ipv6, ipv6Prefix, ipv6Gateway, ipv6Dns, ipv6DnsAlt, staticIpv6, mac)
};

/// The configuration document a bootloader keeps in its boot memory.
struct TAVK_API Config {
    Memory appMem = Memory::AUTO;
    UsbConfig usb;
    NetworkConfig network;
    std::uint32_t userBlSize = 0;
    std::uint32_t userBlChecksum = 0;
    TAVK_MEMBER_LIST_TOLERANT(Config, appMem, usb, network, userBlSize, userBlChecksum)
};

/// Writes every field (a null value becomes an object; other keys stay).
TAVK_API void to_json(nlohmann::json& j, const Config& config);
TAVK_API void to_json(nlohmann::json& j, const NetworkConfig& config);
TAVK_API void to_json(nlohmann::json& j, const UsbConfig& config);
/// Reads the keys present; a non-object leaves the record unchanged; wrong types throw the JSON
/// library's type errors.
TAVK_API void from_json(const nlohmann::json& j, Config& config);
TAVK_API void from_json(const nlohmann::json& j, NetworkConfig& config);
TAVK_API void from_json(const nlohmann::json& j, UsbConfig& config);

}  // namespace tavk::bootloader
