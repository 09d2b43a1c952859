/*
 * Resizes a buffer that starts out uninitialized.
 */
#include "pipeline/datatype/UnfilledMemory.hpp"

#include <algorithm>
#include <cstring>

namespace tavk {

UnfilledMemory::UnfilledMemory(std::size_t size)
    : bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size(size), capacity(size) {}

void UnfilledMemory::setSize(std::size_t newSize) {
    if (newSize > capacity) {
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(newSize);
        if (size != 0) std::memcpy(grown.get(), bytes.get(), size);
        bytes = std::move(grown);
        capacity = newSize;
    }
    // This also covers growth within the capacity: going from 8 to 4 and back to 8 zeroes bytes 4
    // to 7, so old contents do not reappear.
    if (newSize > size) std::fill(bytes.get() + size, bytes.get() + newSize, std::uint8_t{0});
    size = newSize;
}

}  // namespace tavk
