#pragma once

#include "utility/InternalApi.hpp"
// The memories the host image engine works on: its own zero-filled buffers, and an offset
// window over any other payload memory.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "tavk/pipeline/datatype/Memory.hpp"

namespace tavk {

namespace impl {

/// A byte buffer with a movable window start. Views made by `offset` share the bytes.
class TAVK_INTERNAL_API _ImageManipMemory : public OffsetMemory {  // NOLINT(bugprone-reserved-identifier): the engine's name
public:
    explicit _ImageManipMemory(std::size_t size);

    std::span<std::uint8_t> getData() override { return {data, size}; }
    std::span<const std::uint8_t> getData() const override { return {data, size}; }
    std::size_t getMaxSize() const override { return size; }
    std::size_t getOffset() const override { return windowStart; }
    /// Growing reallocates and keeps the old bytes; shrinking only narrows the usable size;
    /// the largest value keeps the size.
    void setSize(std::size_t size) override;
    /// Moves the window start further by `bytes`, at most to the end.
    void setOffset(std::size_t bytes) override;
    std::span<std::uint8_t> getOffsetData() override { return {data + windowStart, size - windowStart}; }
    std::span<const std::uint8_t> getOffsetData() const override { return {data + windowStart, size - windowStart}; }
    std::shared_ptr<OffsetMemory> offset(std::size_t bytes) const override;

private:
    _ImageManipMemory() = default;

    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t windowStart = 0;
};

}  // namespace impl

/// An offset window over any memory, for payloads that are not offset memories themselves.
class TAVK_INTERNAL_API ConvertedOffsetMemory : public OffsetMemory {
public:
    /// Throws std::invalid_argument "ConvertedOffsetMemory requires non-null memory".
    explicit ConvertedOffsetMemory(std::shared_ptr<Memory> memory);

    std::span<std::uint8_t> getData() override { return memory->getData(); }
    std::span<const std::uint8_t> getData() const override { return std::as_const(*memory).getData(); }
    std::size_t getMaxSize() const override { return memory->getMaxSize(); }
    std::size_t getOffset() const override { return windowStart; }
    void setSize(std::size_t size) override;
    void setOffset(std::size_t bytes) override;
    // The underlying memory may have shrunk since the window was set, so the start is clamped.
    std::span<std::uint8_t> getOffsetData() override {
        const auto all = memory->getData();
        return all.subspan(std::min(windowStart, all.size()));
    }
    std::span<const std::uint8_t> getOffsetData() const override {
        const auto all = std::as_const(*memory).getData();
        return all.subspan(std::min(windowStart, all.size()));
    }
    std::shared_ptr<OffsetMemory> offset(std::size_t bytes) const override;

private:
    std::shared_ptr<Memory> memory;
    std::size_t windowStart = 0;
};

}  // namespace tavk
