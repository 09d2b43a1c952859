#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

namespace tavk::utility {

/// djb2 sum of `size` bytes: starts at 5381, then sum = sum * 33 + byte, wrapping at 32 bits.
TAVK_API uint32_t checksum(const void* buffer, uint64_t size);
/// Continues a djb2 sum from `prevChecksum` over further bytes.
TAVK_API uint32_t checksum(const void* buffer, uint64_t size, uint32_t prevChecksum);

}  // namespace tavk::utility
