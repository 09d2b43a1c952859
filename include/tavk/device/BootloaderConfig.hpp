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
    std::int32_t timeoutMs = 3000;          ///< USB time-out in milliseconds
    UsbSpeed maxUsbSpeed = UsbSpeed::HIGH;  ///< highest USB speed the bootloader uses (USB 2 by default)
    /// @var vid
    /// USB vendor id of the bootloader.
    /// @var pid
    /// USB product id of the bootloader.
    std::uint16_t vid = 0x03E7, pid = 0xF63C;
    TAVK_MEMBER_LIST_TOLERANT(UsbConfig, timeoutMs, maxUsbSpeed, vid, pid)
};

/// Network settings of the bootloader. IPv4 values hold the address bytes in network order.
struct TAVK_API NetworkConfig {
    std::int32_t timeoutMs = 30000;  ///< network time-out in milliseconds
    /// @var ipv4
    /// IPv4 address; 0: not set.
    /// @var ipv4Mask
    /// IPv4 network mask; 0: not set.
    /// @var ipv4Gateway
    /// IPv4 gateway; 0: not set.
    /// @var ipv4Dns
    /// IPv4 DNS server; 0: not set.
    /// @var ipv4DnsAlt
    /// Alternate IPv4 DNS server; 0: not set.
    std::uint32_t ipv4 = 0, ipv4Mask = 0, ipv4Gateway = 0, ipv4Dns = 0, ipv4DnsAlt = 0;
    bool staticIpv4 = false;              ///< whether the IPv4 settings are static (else dynamic)
    std::array<std::uint32_t, 4> ipv6{};  ///< IPv6 address; zeros: not set
    std::uint32_t ipv6Prefix = 0;         ///< IPv6 prefix length in bits
    /// @var ipv6Gateway
    /// IPv6 gateway; zeros: not set.
    /// @var ipv6Dns
    /// IPv6 DNS server; zeros: not set.
    /// @var ipv6DnsAlt
    /// Alternate IPv6 DNS server; zeros: not set.
    std::array<std::uint32_t, 4> ipv6Gateway{}, ipv6Dns{}, ipv6DnsAlt{};
    bool staticIpv6 = false;            ///< whether the IPv6 settings are static
    std::array<std::uint8_t, 6> mac{};  ///< MAC address, first byte first; zeros: not set
    TAVK_MEMBER_LIST_TOLERANT(NetworkConfig, timeoutMs, ipv4, ipv4Mask, ipv4Gateway, ipv4Dns, ipv4DnsAlt, staticIpv4,
                              ipv6, ipv6Prefix, ipv6Gateway, ipv6Dns, ipv6DnsAlt, staticIpv6, mac)
};

/// The configuration document a bootloader keeps in its boot memory.
struct TAVK_API Config {
    Memory appMem = Memory::AUTO;      ///< memory that holds the application
    UsbConfig usb;                     ///< USB settings
    NetworkConfig network;             ///< network settings
    std::uint32_t userBlSize = 0;      ///< size in bytes of the flashed user bootloader; 0: none
    std::uint32_t userBlChecksum = 0;  ///< checksum of the flashed user bootloader
    TAVK_MEMBER_LIST_TOLERANT(Config, appMem, usb, network, userBlSize, userBlChecksum)
};

/// Writes every field (a null value becomes an object; other keys stay).
TAVK_API void to_json(nlohmann::json& j, const Config& config);
/// Writes every network field (a null value becomes an object; other keys stay).
TAVK_API void to_json(nlohmann::json& j, const NetworkConfig& config);
/// Writes every USB field (a null value becomes an object; other keys stay).
TAVK_API void to_json(nlohmann::json& j, const UsbConfig& config);
/// Reads the keys present; a non-object leaves the record unchanged; wrong types throw the JSON
/// library's type errors.
TAVK_API void from_json(const nlohmann::json& j, Config& config);
/// Reads the network keys present, as the Config reader does.
TAVK_API void from_json(const nlohmann::json& j, NetworkConfig& config);
/// Reads the USB keys present, as the Config reader does.
TAVK_API void from_json(const nlohmann::json& j, UsbConfig& config);

}  // namespace tavk::bootloader
