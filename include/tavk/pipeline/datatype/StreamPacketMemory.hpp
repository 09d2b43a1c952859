#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <functional>

#include "tavk/pipeline/datatype/Memory.hpp"

namespace tavk {

/// A borrowed view of a received packet: bytes, length and an optional shared-memory descriptor.
struct TAVK_API PacketView {
    const std::uint8_t* data = nullptr;  ///< First byte of the packet.
    std::uint32_t length = 0;            ///< Packet length in bytes.
    std::int32_t fd = -1;                ///< Shared-memory descriptor sent with the packet; -1 for none.
};

/// A received packet that owns its buffer: `release` frees `data` once, on destruction.
/// The link's packet descriptor hands its buffer over to this type (pointer plus the function
/// that frees it), so the payload memory needs nothing of the link library.
class TAVK_API OwnedPacket {
public:
    /// Frees a packet buffer; called once with the buffer's start.
    using Release = std::function<void(std::uint8_t*)>;

    OwnedPacket() = default;
    /// Takes over `data` (`length` bytes, descriptor `fd` or -1); `release` frees it on destruction.
    OwnedPacket(std::uint8_t* data, std::uint32_t length, std::int32_t fd, Release release)
        : data(data), length(length), fd(fd), release(std::move(release)) {}
    /// Takes over `other`'s buffer; `other` is left empty (null data, length 0, descriptor -1).
    OwnedPacket(OwnedPacket&& other) noexcept;
    /// Takes over `other`'s buffer, leaving `other` empty, and frees this packet's previous one.
    OwnedPacket& operator=(OwnedPacket&& other) noexcept;
    OwnedPacket(const OwnedPacket&) = delete;
    OwnedPacket& operator=(const OwnedPacket&) = delete;
    ~OwnedPacket();

    /// First byte of the packet (null when empty).
    std::uint8_t* getData() const { return data; }
    /// Packet length in bytes.
    std::uint32_t getLength() const { return length; }
    /// Shared-memory descriptor sent with the packet; -1 for none.
    std::int32_t getFd() const { return fd; }
    /// A borrowed view, valid while this packet lives.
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
    /// Takes over the packet; the current size starts at the packet length.
    explicit StreamPacketMemory(OwnedPacket&& packet);

    /// The packet's first `getSize()` bytes, writable.
    std::span<std::uint8_t> getData() override { return {packet.getData(), size}; }
    /// The packet's first `getSize()` bytes.
    std::span<const std::uint8_t> getData() const override { return {packet.getData(), size}; }
    /// The packet length in bytes.
    std::size_t getMaxSize() const override { return packet.getLength(); }
    /// Always 0: the payload starts at the packet start.
    std::size_t getOffset() const override { return 0; }
    /// Throws std::invalid_argument "Cannot set size larger than max size".
    void setSize(std::size_t newSize) override;

private:
    OwnedPacket packet;
    std::size_t size = 0;
};

}  // namespace tavk
