// Bootloader answers: response packets on "__bootloader", the configuration document (BSON)
// a device returns, and the packet exchanges of a flash write and a flash read driven by the
// counts and sizes the device gives.
#include <cstring>
#include <optional>
#include <utility>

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

// The device's packets in order, each record standing for `repeat` identical packets.
class PacketQueue {
public:
    explicit PacketQueue(const std::vector<std::pair<Bytes, std::uint32_t>>& packets, std::size_t from = 0)
        : packets_(packets), at_(from) {}
    std::optional<Bytes> next() {
        while (at_ < packets_.size() && sent_ >= packets_[at_].second) {
            ++at_;
            sent_ = 0;
        }
        if (at_ == packets_.size()) return std::nullopt;
        ++sent_;
        bytes += packets_[at_].first.size();
        return packets_[at_].first;
    }
    std::uint64_t bytes = 0;  // handed out so far

private:
    const std::vector<std::pair<Bytes, std::uint32_t>>& packets_;
    std::size_t at_;
    std::uint32_t sent_ = 0;
};

// Read progress runs from 0 to 1 (within float rounding of count * (1 / count)).
void checkProgress(float value) {
    if (!(value >= 0.0f && value <= 1.0f + 1e-5f)) __builtin_trap();
}

// The packets as a device's answers to a flash write, and (the first a ReadFlash head) to a
// flash read: the caller's buffer is never overrun and a read reported whole kept every byte.
void runExchanges(const std::vector<std::pair<Bytes, std::uint32_t>>& packets) {
    PacketQueue answers(packets);
    (void)Impl::flashAnswers([&] { return answers.next(); }, [](float) {});

    rs::ReadFlash head;
    if (packets.empty() || !Impl::parseResponse(packets[0].first, head)) return;
    const std::uint64_t size = head.totalSize % (1u << 20);  // the caller's request, kept small here
    Bytes buffer(static_cast<std::size_t>(size));
    std::uint64_t position = 0;
    PacketQueue data(packets, 1);
    const auto [ok, message] = Impl::readPackets(
        size, head.numPackets, [&] { return data.next(); },
        [&](const std::uint8_t* bytes, std::size_t n) {
            if (position + n > size) __builtin_trap();
            std::memcpy(buffer.data() + position, bytes, n);
            position += n;
        },
        checkProgress);
    if (ok && position != data.bytes) __builtin_trap();
}

// Records: the first is a document, every other one a response packet.
void run(const std::uint8_t* data, std::size_t size) {
    fuzz::Records records{data, size};
    Bytes record;
    std::uint32_t repeat = 0;
    bool first = true;
    std::vector<std::pair<Bytes, std::uint32_t>> packets;
    while (records.next(record, repeat)) {
        if (first) {
            runDocument(record);
            first = false;
        } else {
            runPacket(record);
            packets.emplace_back(record, repeat);
        }
    }
    runExchanges(packets);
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
    rs::ReadFlash read;
    read.success = 1;
    read.totalSize = 300;
    read.numPackets = 3;
    rs::FlashStatusUpdate update;
    update.progress = 0.5f;
    Bytes one, two, three, four;
    fuzz::appendRecord(one, document);
    fuzz::appendRecord(one, bytesOf(complete));
    fuzz::appendRecord(one, bytesOf(head));
    fuzz::appendRecord(one, bytesOf(rs::ApplicationDetails{}));
    fuzz::appendRecord(one, Bytes{9, 0, 0});
    fuzz::appendRecord(two, Bytes{5, 0, 0, 0, 0});
    fuzz::appendRecord(two, bytesOf(rs::MemoryDetails{}));
    fuzz::appendRecord(two, bytesOf(rs::BootloaderCommit{}), 3);
    // A flash read of 300 bytes in three packets (the last one longer than announced), and a
    // flash write answered by progress then completion.
    fuzz::appendRecord(three, document);
    fuzz::appendRecord(three, bytesOf(read));
    fuzz::appendRecord(three, Bytes(100, 7), 2);
    fuzz::appendRecord(three, Bytes(150, 8));
    fuzz::appendRecord(four, document);
    fuzz::appendRecord(four, bytesOf(update), 2);
    fuzz::appendRecord(four, bytesOf(complete));
    return {one, two, three, four};
}

TARVIK_FUZZ_HARNESS(bootloader_response, run, seeds)

}  // namespace
