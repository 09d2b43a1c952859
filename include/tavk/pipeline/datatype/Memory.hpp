#pragma once

#include "tavk/utility/Export.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavk {

/// Payload storage of a message: a byte span with a current size, a maximum size and an offset.
class TAVK_API Memory {
public:
    virtual ~Memory();
    /// The payload bytes (current size), writable.
    virtual std::span<std::uint8_t> getData() = 0;
    /// The payload bytes (current size).
    virtual std::span<const std::uint8_t> getData() const = 0;
    /// Bytes the memory can hold without reallocating (0 when it exposes none).
    virtual std::size_t getMaxSize() const = 0;
    /// Start of the payload within the underlying storage, in bytes.
    virtual std::size_t getOffset() const = 0;
    /// Sets the current payload size in bytes (growing or shrinking as the kind allows).
    virtual void setSize(std::size_t size) = 0;

    /// Current payload size in bytes.
    std::size_t getSize() const { return getData().size(); }
};

/// Owns a byte vector; the maximum size is the vector's capacity, new bytes are zero.
class TAVK_API VectorMemory : public Memory {
public:
    VectorMemory() = default;
    /// Takes over `bytes` as the payload.
    explicit VectorMemory(std::vector<std::uint8_t>&& bytes) : bytes(std::move(bytes)) {}
    /// A copy of `bytes` as the payload.
    explicit VectorMemory(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

    std::span<std::uint8_t> getData() override { return bytes; }
    std::span<const std::uint8_t> getData() const override { return bytes; }
    std::size_t getMaxSize() const override { return bytes.capacity(); }
    std::size_t getOffset() const override { return 0; }
    /// Resizes the vector; new bytes are zero.
    void setSize(std::size_t size) override { bytes.resize(size); }
    /// The owned vector itself, for filling or resizing in place.
    std::vector<std::uint8_t>& vector() { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
};

/// A payload shared by file descriptor. The descriptor is not mapped on this platform, so the
/// memory exposes no bytes; the descriptor is not closed by this object.
class TAVK_API SharedMemory : public Memory {
public:
    /// Holds the descriptor `fd` (not duplicated, not closed).
    explicit SharedMemory(std::int32_t fd) : fd(fd) {}

    /// The file descriptor given at construction.
    std::int32_t getFd() const { return fd; }
    /// Always empty: the descriptor is not mapped.
    std::span<std::uint8_t> getData() override { return {}; }
    /// Always empty: the descriptor is not mapped.
    std::span<const std::uint8_t> getData() const override { return {}; }
    /// Always 0.
    std::size_t getMaxSize() const override { return 0; }
    /// Always 0.
    std::size_t getOffset() const override { return 0; }
    /// Does nothing: the memory has no bytes to size.
    void setSize(std::size_t) override {}

private:
    std::int32_t fd = -1;
};

/// A window into another memory: the bytes from `offset` to the end of the storage. The window
/// keeps its storage alive. Memories that manage their own bytes derive from it and replace the
/// window operations.
class TAVK_API OffsetMemory : public Memory {
public:
    /// A window over `storage` from `offset` (clamped to the storage size). A null storage
    /// throws std::invalid_argument "OffsetMemory needs a storage".
    OffsetMemory(std::shared_ptr<Memory> storage, std::size_t offset);

    /// The storage's bytes from the window start to its end, writable.
    std::span<std::uint8_t> getData() override;
    /// The storage's bytes from the window start to its end.
    std::span<const std::uint8_t> getData() const override;
    /// The storage's maximum size less the window offset (0 when the offset is beyond it).
    std::size_t getMaxSize() const override;
    /// The window start within the storage, in bytes.
    std::size_t getOffset() const override { return windowOffset; }
    /// Sets the window's length (the storage grows when it is asked for more).
    void setSize(std::size_t size) override;
    /// Moves the window start; clamped to the storage size.
    virtual void setOffset(std::size_t offset);
    /// The bytes from the window start to the end of the storage.
    virtual std::span<std::uint8_t> getOffsetData() { return getData(); }
    /// The bytes from the window start to the end of the storage, read-only.
    virtual std::span<const std::uint8_t> getOffsetData() const { return getData(); }
    /// A new window over the same storage starting `bytes` further (clamped).
    virtual std::shared_ptr<OffsetMemory> offset(std::size_t bytes) const;
    /// The memory this window looks into (null only in derived memories that keep their own bytes).
    const std::shared_ptr<Memory>& getStorage() const { return storage; }

protected:
    /// For derived memories that keep their own bytes and override every operation above.
    OffsetMemory() = default;

private:
    std::shared_ptr<Memory> storage;
    std::size_t windowOffset = 0;
};

}  // namespace tavk
