#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <functional>

#include "tavk/pipeline/datatype/Memory.hpp"

namespace tavk {

/// A borrowed view of a received packet: bytes, length and an optional shared-memory descriptor.
struct TAVK_API PacketView {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::int32_t fd = -1;
};

/// A received packet that owns its buffer: `release` frees `data` once, on destruction.
/// The link's packet descriptor hands its buffer over to this type (pointer plus the function
/// that frees it), so the payload memory needs nothing of the link library.
class TAVK_API OwnedPacket {
public:
    using Release = std::function<void(std::uint8_t*)>;

    OwnedPacket() = default;
    OwnedPacket(std::uint8_t* data, std::uint32_t length, std::int32_t fd, Release release)
        : data(data), length(length), fd(fd), release(std::move(release)) {}
    OwnedPacket(OwnedPacket&& other) noexcept;
    OwnedPacket& operator=(OwnedPacket&& other) noexcept;
    OwnedPacket(const OwnedPacket&) = delete;
    OwnedPacket& operator=(const OwnedPacket&) = delete;
    ~OwnedPacket();

    std::uint8_t* getData() const { return data; }
    std::uint32_t getLength() const { return length; }
    std::int32_t getFd() const { return fd; }
    PacketView view() const { return {data, length, fd}; }

private:
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::int32_t fd = -1;
    Release release;
};

/// Payload memory that is the received packet itself (no copy): data is the packet start,
/// maximum size the packet length; the packet is freed with the memory.
class TAVK_API StreamPacketMemory : public Memory {
public:
    explicit StreamPacketMemory(OwnedPacket&& packet);

    std::span<std::uint8_t> getData() override { return {packet.getData(), size}; }
    std::span<const std::uint8_t> getData() const override { return {packet.getData(), size}; }
    std::size_t getMaxSize() const override { return packet.getLength(); }
    std::size_t getOffset() const override { return 0; }
    /// Throws std::invalid_argument "Cannot set size larger than max size".
    void setSize(std::size_t newSize) override;

private:
    OwnedPacket packet;
    std::size_t size = 0;
};

}  // namespace tavk
