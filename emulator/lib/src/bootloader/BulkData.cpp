#include "bootloader/BulkData.hpp"

#include <cstring>
#include <type_traits>

#include "device/bootloader/BootloaderRecords.hpp"
#include "tavk/link/Ziprail.h"

namespace tavk::emulator {
namespace {

namespace rq = bootloader::request;

template <typename T>
int announced(const std::uint8_t* data, std::uint32_t length, std::uint32_t* packets, std::uint64_t* totalSize) {
    if (length < sizeof(T)) return 0;
    T record;
    std::memcpy(&record, data, sizeof record);
    if constexpr (std::is_same_v<T, rq::SetBootloaderConfig>) {
        if (record.clearConfig != 0) return 0;  // a clear carries no document
    }
    *packets = record.numPackets;
    *totalSize = record.totalSize;
    return 1;
}

}  // namespace

int planBulkData(const std::uint8_t* data, std::uint32_t length, std::uint32_t* packets, std::uint64_t* totalSize) {
    if (length < 4) return 0;
    std::uint32_t id = 0;
    std::memcpy(&id, data, 4);
    switch (static_cast<rq::Command>(id)) {
        case rq::Command::BOOT_MEMORY:
            return announced<rq::BootMemory>(data, length, packets, totalSize);
        case rq::Command::UPDATE_FLASH:
            return announced<rq::UpdateFlash>(data, length, packets, totalSize);
        case rq::Command::UPDATE_FLASH_EX_2:
            return announced<rq::UpdateFlashEx2>(data, length, packets, totalSize);
        case rq::Command::SET_BOOTLOADER_CONFIG:
            return announced<rq::SetBootloaderConfig>(data, length, packets, totalSize);
        default:
            return 0;
    }
}

BulkData::~BulkData() {
    release();
}

BulkData::BulkData(BulkData&& other) noexcept
    : packets(std::move(other.packets)), joined(std::move(other.joined)), total(other.total) {
    other.packets.clear();
    other.total = 0;
}

BulkData& BulkData::operator=(BulkData&& other) noexcept {
    if (this != &other) {
        release();
        packets = std::move(other.packets);
        joined = std::move(other.joined);
        total = other.total;
        other.packets.clear();
        other.total = 0;
    }
    return *this;
}

void BulkData::release() {
    for (const auto& [data, length] : packets) ZiprailFreeMovedPacket(data, length);
    packets.clear();
}

void BulkData::add(std::uint8_t* data, std::uint32_t length) {
    packets.emplace_back(data, length);
    total += length;
}

std::span<const std::uint8_t> BulkData::bytes() {
    if (total == 0) return {};
    if (!joined.empty()) return joined;
    const std::uint8_t* start = nullptr;
    std::size_t along = 0;
    for (const auto& [data, length] : packets) {
        if (length == 0) continue;
        if (start == nullptr) start = data;
        if (data != start + along) break;
        along += length;
    }
    if (along == total) return {start, total};
    joined.reserve(total);
    for (const auto& [data, length] : packets) joined.insert(joined.end(), data, data + length);
    return joined;
}

}  // namespace tavk::emulator
