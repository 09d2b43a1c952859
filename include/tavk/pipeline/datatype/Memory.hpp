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
    virtual std::span<std::uint8_t> getData() = 0;
    virtual std::span<const std::uint8_t> getData() const = 0;
    virtual std::size_t getMaxSize() const = 0;
    virtual std::size_t getOffset() const = 0;
    virtual void setSize(std::size_t size) = 0;

    std::size_t getSize() const { return getData().size(); }
};

/// Owns a byte vector; the maximum size is the vector's capacity, new bytes are zero.
class TAVK_API VectorMemory : public Memory {
public:
    VectorMemory() = default;
    explicit VectorMemory(std::vector<std::uint8_t>&& bytes) : bytes(std::move(bytes)) {}
    explicit VectorMemory(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

    std::span<std::uint8_t> getData() override { return bytes; }
    std::span<const std::uint8_t> getData() const override { return bytes; }
    std::size_t getMaxSize() const override { return bytes.capacity(); }
    std::size_t getOffset() const override { return 0; }
    void setSize(std::size_t size) override { bytes.resize(size); }
    std::vector<std::uint8_t>& vector() { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
};

/// A payload shared by file descriptor. The descriptor is not mapped on this platform, so the
/// memory exposes no bytes; the descriptor is not closed by this object.
class TAVK_API SharedMemory : public Memory {
public:
    explicit SharedMemory(std::int32_t fd) : fd(fd) {}

    std::int32_t getFd() const { return fd; }
    std::span<std::uint8_t> getData() override { return {}; }
    std::span<const std::uint8_t> getData() const override { return {}; }
    std::size_t getMaxSize() const override { return 0; }
    std::size_t getOffset() const override { return 0; }
    void setSize(std::size_t) override {}

private:
    std::int32_t fd = -1;
};

/// A window into another memory: the bytes from `offset` to the end of the storage. The window
/// keeps its storage alive. Memories that manage their own bytes derive from it and replace the
/// window operations.
class TAVK_API OffsetMemory : public Memory {
public:
    OffsetMemory(std::shared_ptr<Memory> storage, std::size_t offset);

    std::span<std::uint8_t> getData() override;
    std::span<const std::uint8_t> getData() const override;
    std::size_t getMaxSize() const override;
    std::size_t getOffset() const override { return windowOffset; }
    /// Sets the window's length (the storage grows when it is asked for more).
    void setSize(std::size_t size) override;
    /// Moves the window start; clamped to the storage size.
    virtual void setOffset(std::size_t offset);
    /// The bytes from the window start to the end of the storage.
    virtual std::span<std::uint8_t> getOffsetData() { return getData(); }
    virtual std::span<const std::uint8_t> getOffsetData() const { return getData(); }
    /// A new window over the same storage starting `bytes` further (clamped).
    virtual std::shared_ptr<OffsetMemory> offset(std::size_t bytes) const;
    const std::shared_ptr<Memory>& getStorage() const { return storage; }

protected:
    /// For derived memories that keep their own bytes and override every operation above.
    OffsetMemory() = default;

private:
    std::shared_ptr<Memory> storage;
    std::size_t windowOffset = 0;
};

}  // namespace tavk
