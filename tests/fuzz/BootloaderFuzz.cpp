// Bootloader answers: response packets on "__bootloader" and the configuration document (BSON)
// a device returns.
#include <cstring>

#include <nlohmann/json.hpp>

#include "FuzzHarness.hpp"
#include "device/bootloader/DeviceBootloaderImpl.hpp"

namespace {

using fuzz::Bytes;
using Impl = tavk::DeviceBootloader::Impl;
namespace rs = tavk::bootloader::response;

template <typename T>
void parseAs(const Bytes& packet) {
    T record;
    if (Impl::parseResponse(packet, record)) {
        // Texts stay inside their fields whatever the packet held.
        if constexpr (requires { record.errorMsg; }) {
            if (tavk::bootloader::fieldText(record.errorMsg).size() > sizeof record.errorMsg) __builtin_trap();
        }
    }
}

void runPacket(const Bytes& packet) {
    parseAs<rs::FlashComplete>(packet);
    parseAs<rs::FlashStatusUpdate>(packet);
    parseAs<rs::BootloaderVersion>(packet);
    parseAs<rs::BootloaderType>(packet);
    parseAs<rs::GetBootloaderConfig>(packet);
    parseAs<rs::BootloaderCommit>(packet);
    parseAs<rs::ReadFlash>(packet);
    parseAs<rs::ApplicationDetails>(packet);
    parseAs<rs::MemoryDetails>(packet);
    parseAs<rs::IsUserBootloader>(packet);
}

void runDocument(const Bytes& document) {
    try {
        auto json = nlohmann::json::from_bson(document, true, true);
        auto config = tavk::DeviceBootloader::Config::fromJson(json);
        config.setMacAddress(config.getMacAddress());
        (void)nlohmann::json::to_bson(config.toJson());
    } catch (const std::exception&) {
    }
}

// Records: the first is a document, every other one a response packet.
void run(const std::uint8_t* data, std::size_t size) {
    fuzz::Records records{data, size};
    Bytes record;
    std::uint32_t repeat = 0;
    bool first = true;
    while (records.next(record, repeat)) {
        if (first) {
            runDocument(record);
            first = false;
        } else {
            runPacket(record);
        }
    }
}

template <typename T>
Bytes bytesOf(const T& record) {
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

std::vector<Bytes> seeds() {
    tavk::DeviceBootloader::Config config;
    config.setStaticIPv4("192.168.1.50", "255.255.255.0", "192.168.1.1");
    config.data = {{"vendorExtra", {{"a", {1, 2, 3}}}}};
    const Bytes document = nlohmann::json::to_bson(config.toJson());
    rs::FlashComplete complete;
    complete.success = 1;
    std::memset(complete.errorMsg, 'E', sizeof complete.errorMsg);
    rs::GetBootloaderConfig head;
    head.success = 1;
    head.totalSize = static_cast<std::uint32_t>(document.size());
    head.numPackets = 1;
    Bytes one, two;
    fuzz::appendRecord(one, document);
    fuzz::appendRecord(one, bytesOf(complete));
    fuzz::appendRecord(one, bytesOf(head));
    fuzz::appendRecord(one, bytesOf(rs::ApplicationDetails{}));
    fuzz::appendRecord(one, Bytes{9, 0, 0});
    fuzz::appendRecord(two, Bytes{5, 0, 0, 0, 0});
    fuzz::appendRecord(two, bytesOf(rs::MemoryDetails{}));
    fuzz::appendRecord(two, bytesOf(rs::BootloaderCommit{}), 3);
    return {one, two};
}

TARVIK_FUZZ_HARNESS(bootloader_response, run, seeds)

}  // namespace
