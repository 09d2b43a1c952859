/*
 * Implements payload memory that is either a window into another Memory or a packet owned until
 * its release callback runs. OffsetMemory shares its storage, so resizing through one window is
 * seen by every other holder of that storage. OwnedPacket hands its buffer on by move, and
 * StreamPacketMemory wraps such a packet with an adjustable size.
 */
#include "tavk/pipeline/datatype/Memory.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"

namespace tavk {

Memory::~Memory() = default;

OffsetMemory::OffsetMemory(std::shared_ptr<Memory> storage, std::size_t offset) : storage(std::move(storage)) {
    if (!this->storage) throw std::invalid_argument("OffsetMemory needs a storage");
    setOffset(offset);
}

std::span<std::uint8_t> OffsetMemory::getData() {
    auto all = storage->getData();
    // The storage may have shrunk since the offset was set; the clamp then yields an empty span
    // where subspan() would be undefined.
    return all.subspan(std::min(windowOffset, all.size()));
}

std::span<const std::uint8_t> OffsetMemory::getData() const {
    std::span<const std::uint8_t> all = std::as_const(*storage).getData();
    return all.subspan(std::min(windowOffset, all.size()));
}

std::size_t OffsetMemory::getMaxSize() const {
    const auto max = storage->getMaxSize();
    return max > windowOffset ? max - windowOffset : 0;
}

void OffsetMemory::setSize(std::size_t size) {
    // The size counts from the window start: at offset 16, setSize(100) resizes the storage to
    // 116.
    storage->setSize(windowOffset + size);
}

void OffsetMemory::setOffset(std::size_t offset) {
    windowOffset = std::min(offset, storage->getSize());
}

std::shared_ptr<OffsetMemory> OffsetMemory::offset(std::size_t bytes) const {
    // The step is relative to this window and is clamped before the addition, so a huge value
    // cannot overflow the sum. With 100 bytes stored and a window at 40, offset(1000) starts at 40
    // + 60 = 100 and is empty.
    const auto start = windowOffset + std::min(bytes, storage->getSize() - windowOffset);
    return std::make_shared<OffsetMemory>(storage, start);
}

OwnedPacket::OwnedPacket(OwnedPacket&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      length(std::exchange(other.length, 0)),
      fd(std::exchange(other.fd, -1)),
      release(std::move(other.release)) {}

OwnedPacket& OwnedPacket::operator=(OwnedPacket&& other) noexcept {
    if (this != &other) {
        // The current packet moves into a local that releases it at the end of this block, after
        // the new values are in place.
        OwnedPacket old(std::move(*this));
        data = std::exchange(other.data, nullptr);
        length = std::exchange(other.length, 0);
        fd = std::exchange(other.fd, -1);
        release = std::move(other.release);
    }
    return *this;
}

OwnedPacket::~OwnedPacket() {
    // A moved-from packet has null data, so each buffer is released by its last owner only.
    if (data != nullptr && release) release(data);
}

StreamPacketMemory::StreamPacketMemory(OwnedPacket&& packet)
    : packet(std::move(packet)), size(this->packet.getLength()) {}

void StreamPacketMemory::setSize(std::size_t newSize) {
    if (newSize > getMaxSize()) throw std::invalid_argument("Cannot set size larger than max size");
    size = newSize;
}

}  // namespace tavk
