#pragma once
// The data packets that follow a bootloader request (a boot image, a flash write, a configuration).
// They are taken from the link by moved reads, so each packet's room goes back to the host as soon
// as it is read and the host's next packet is on its way meanwhile; the link receives them one
// after another into one buffer (planBulkData), so the whole is read where it landed.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tavk::emulator {

/// The receive planner of "__bootloader": a request that announces data packets has them
/// received into one buffer of their total size. Runs on the link's reader thread.
int planBulkData(const std::uint8_t* data, std::uint32_t length, std::uint32_t* packets, std::uint64_t* totalSize);

/// Moved packets in the order read, freed with this object.
class BulkData {
public:
    BulkData() = default;
    ~BulkData();
    BulkData(BulkData&& other) noexcept;
    BulkData& operator=(BulkData&& other) noexcept;
    BulkData(const BulkData&) = delete;
    BulkData& operator=(const BulkData&) = delete;

    /// Takes over the bytes of a moved packet.
    void add(std::uint8_t* data, std::uint32_t length);
    /// All bytes in order: in place when the packets lie one after another, else joined once.
    std::span<const std::uint8_t> bytes();
    std::size_t size() const { return total; }

private:
    void release();
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> packets;
    std::vector<std::uint8_t> joined;
    std::size_t total = 0;
};

}  // namespace tavk::emulator
