/*
 * Implements byte memories with a window start that moves forward. One class owns its bytes
 * through a shared vector, the other wraps a foreign memory and adds just the start. In both,
 * offset makes a new object over the same bytes with its own start.
 */
#include "imageproc/ImageManipMemory.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tavk {
namespace impl {

_ImageManipMemory::_ImageManipMemory(std::size_t size)
    : buffer(std::make_shared<std::vector<std::uint8_t>>(size, 0)), data(buffer->data()), size(size) {}

void _ImageManipMemory::setSize(std::size_t newSize) {
    if (newSize == std::numeric_limits<std::size_t>::max()) return;
    if (newSize > size) {
        auto grown = std::make_shared<std::vector<std::uint8_t>>(newSize, 0);
        if (buffer) std::memcpy(grown->data(), buffer->data(), buffer->size());
        buffer = std::move(grown);
        data = buffer->data();
    }
    size = newSize;
    // Keeps the start within the size, since size - windowStart is unsigned and would wrap.
    windowStart = std::min(windowStart, size);
}

void _ImageManipMemory::setOffset(std::size_t bytes) {
    // Moves add up and stop at the end: with size 100 and start 30, a move by 90 gives 100, an
    // empty window.
    windowStart = windowStart + std::min(bytes, size - windowStart);
}

std::shared_ptr<OffsetMemory> _ImageManipMemory::offset(std::size_t bytes) const {
    // The default constructor is private, so std::make_shared can't call it.
    std::shared_ptr<_ImageManipMemory> view(new _ImageManipMemory());
    view->buffer = buffer;
    view->data = data;
    view->size = size;
    view->windowStart = windowStart;
    view->setOffset(bytes);
    return view;
}

}  // namespace impl

ConvertedOffsetMemory::ConvertedOffsetMemory(std::shared_ptr<Memory> memory) : memory(std::move(memory)) {
    // The parameter has been moved from, so the member has to be tested.
    if (!this->memory) throw std::invalid_argument("ConvertedOffsetMemory requires non-null memory");
}

void ConvertedOffsetMemory::setSize(std::size_t size) {
    memory->setSize(size);
    // The size is read back, because the wrapped memory decides what it really became.
    windowStart = std::min(windowStart, memory->getData().size());
}

void ConvertedOffsetMemory::setOffset(std::size_t bytes) {
    const std::size_t total = memory->getData().size();
    // The inner limit keeps the sum from overflowing for huge values, the outer one keeps it
    // within the memory.
    windowStart = std::min(total, windowStart + std::min(bytes, total));
}

std::shared_ptr<OffsetMemory> ConvertedOffsetMemory::offset(std::size_t bytes) const {
    auto view = std::make_shared<ConvertedOffsetMemory>(memory);
    view->windowStart = windowStart;
    view->setOffset(bytes);
    return view;
}

}  // namespace tavk
