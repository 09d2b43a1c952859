#pragma once

#include <cstdint>

namespace tavk::utility {

/// djb2 sum of `size` bytes: starts at 5381, then sum = sum * 33 + byte, wrapping at 32 bits.
uint32_t checksum(const void* buffer, uint64_t size);
/// Continues a djb2 sum from `prevChecksum` over further bytes.
uint32_t checksum(const void* buffer, uint64_t size, uint32_t prevChecksum);

}  // namespace tavk::utility
