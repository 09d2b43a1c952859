// The bootloader configuration: its typed form, JSON form and accessors.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::bootloader {

void to_json(nlohmann::json& j, const Config& config) {
    utility::serialization::toJson(j, config);
}
void to_json(nlohmann::json& j, const NetworkConfig& config) {
    utility::serialization::toJson(j, config);
}
void to_json(nlohmann::json& j, const UsbConfig& config) {
    utility::serialization::toJson(j, config);
}
void from_json(const nlohmann::json& j, Config& config) {
    utility::serialization::fromJsonOptional(j, config);
}
void from_json(const nlohmann::json& j, NetworkConfig& config) {
    utility::serialization::fromJsonOptional(j, config);
}
void from_json(const nlohmann::json& j, UsbConfig& config) {
    utility::serialization::fromJsonOptional(j, config);
}

}  // namespace tavk::bootloader

namespace tavk {
namespace {

// An empty text means "not set"; any other text must be a dotted IPv4 address, since storing
// 0.0.0.0 for a typo would leave the device unreachable without a word.
std::uint32_t addressValue(const std::string& text) {
    if (text.empty()) return 0;
    if (!platform::isIPv4Address(text)) throw std::invalid_argument("Invalid IPv4 address '" + text + "'");
    return platform::getIPv4AddressAsBinary(text);
}

}  // namespace

void DeviceBootloader::Config::setStaticIPv4(const std::string& ip, const std::string& mask,
                                             const std::string& gateway) {
    setDynamicIPv4(ip, mask, gateway);
    network.staticIpv4 = true;
}

void DeviceBootloader::Config::setDynamicIPv4(const std::string& ip, const std::string& mask,
                                              const std::string& gateway) {
    const auto a = addressValue(ip), m = addressValue(mask), g = addressValue(gateway);
    network.ipv4 = a;
    network.ipv4Mask = m;
    network.ipv4Gateway = g;
    network.staticIpv4 = false;
}

bool DeviceBootloader::Config::isStaticIPV4() const {
    return network.staticIpv4;
}
std::string DeviceBootloader::Config::getIPv4() const {
    return platform::getIPv4AddressAsString(network.ipv4);
}
std::string DeviceBootloader::Config::getIPv4Mask() const {
    return platform::getIPv4AddressAsString(network.ipv4Mask);
}
std::string DeviceBootloader::Config::getIPv4Gateway() const {
    return platform::getIPv4AddressAsString(network.ipv4Gateway);
}

void DeviceBootloader::Config::setDnsIPv4(const std::string& dns, const std::string& dnsAlt) {
    const auto d = addressValue(dns), a = addressValue(dnsAlt);
    network.ipv4Dns = d;
    network.ipv4DnsAlt = a;
}
std::string DeviceBootloader::Config::getDnsIPv4() const {
    return platform::getIPv4AddressAsString(network.ipv4Dns);
}
std::string DeviceBootloader::Config::getDnsAltIPv4() const {
    return platform::getIPv4AddressAsString(network.ipv4DnsAlt);
}

void DeviceBootloader::Config::setUsbTimeout(std::chrono::milliseconds timeout) {
    usb.timeoutMs = static_cast<std::int32_t>(timeout.count());
}
std::chrono::milliseconds DeviceBootloader::Config::getUsbTimeout() const {
    return std::chrono::milliseconds(usb.timeoutMs);
}
void DeviceBootloader::Config::setNetworkTimeout(std::chrono::milliseconds timeout) {
    network.timeoutMs = static_cast<std::int32_t>(timeout.count());
}
std::chrono::milliseconds DeviceBootloader::Config::getNetworkTimeout() const {
    return std::chrono::milliseconds(network.timeoutMs);
}
void DeviceBootloader::Config::setUsbMaxSpeed(UsbSpeed speed) {
    usb.maxUsbSpeed = speed;
}
UsbSpeed DeviceBootloader::Config::getUsbMaxSpeed() const {
    return usb.maxUsbSpeed;
}

void DeviceBootloader::Config::setMacAddress(const std::string& mac) {
    std::array<std::uint8_t, 6> bytes{};
    if (!mac.empty()) {
        // Six groups of one or two hex digits: %hhx took any number of digits and a sign, so
        // "1ff" became ff.
        const char* at = mac.data();
        const char* end = mac.data() + mac.size();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 && (at == end || *at++ != ':')) throw std::invalid_argument("Invalid MAC address format " + mac);
            const char* groupEnd = std::find(at, std::min(end, at + 3), ':');
            const auto [stop, error] = std::from_chars(at, groupEnd, bytes[i], 16);
            if (error != std::errc{} || stop != groupEnd || groupEnd - at > 2)
                throw std::invalid_argument("Invalid MAC address format " + mac);
            at = groupEnd;
        }
        if (at != end) throw std::invalid_argument("Invalid MAC address format " + mac);
    }
    network.mac = bytes;
}

std::string DeviceBootloader::Config::getMacAddress() const {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", network.mac[0], network.mac[1], network.mac[2],
                  network.mac[3], network.mac[4], network.mac[5]);
    return text;
}

nlohmann::json DeviceBootloader::Config::toJson() const {
    nlohmann::json merged = data;
    nlohmann::json fields;
    bootloader::to_json(fields, static_cast<const bootloader::Config&>(*this));
    if (!merged.is_object()) merged = nlohmann::json::object();
    merged.update(fields);
    return merged;
}

DeviceBootloader::Config DeviceBootloader::Config::fromJson(nlohmann::json json) {
    Config config;
    bootloader::from_json(json, static_cast<bootloader::Config&>(config));
    config.data = std::move(json);
    return config;
}

}  // namespace tavk
