#pragma once

#include "utility/InternalApi.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tavk/pipeline/datatype/Memory.hpp"

namespace tavk {

/// A payload whose bytes its maker writes in full right after allocating it, so they are not
/// zero-filled first: for a 1080p image the fill costs a tenth of a colour conversion. Bytes it
/// gains later, by growing, are zero, as with VectorMemory.
class TAVK_INTERNAL_API UnfilledMemory final : public Memory {
public:
    explicit UnfilledMemory(std::size_t size);

    std::span<std::uint8_t> getData() override { return {bytes.get(), size}; }
    std::span<const std::uint8_t> getData() const override { return {bytes.get(), size}; }
    std::size_t getMaxSize() const override { return capacity; }
    std::size_t getOffset() const override { return 0; }
    void setSize(std::size_t newSize) override;

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

}  // namespace tavk
