/*
 * Folds bytes into a 32-bit sum, sum * 33 + byte modulo 2^32; passing one result as prevChecksum
 * continues it over the next buffer.
 */
#include "tavk/utility/Checksum.hpp"

namespace tavk::utility {

uint32_t checksum(const void* buffer, uint64_t size, uint32_t prevChecksum) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t sum = prevChecksum;
    for (uint64_t i = 0; i < size; ++i) sum = sum * 33u + bytes[i];
    return sum;
}

uint32_t checksum(const void* buffer, uint64_t size) {
    return checksum(buffer, size, 5381u);
}

}  // namespace tavk::utility
