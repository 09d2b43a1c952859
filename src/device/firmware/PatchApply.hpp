#pragma once

#include "utility/InternalApi.hpp"
// Applying a BSDIFF40 patch when the patch itself comes from outside.

#include <cstdint>
#include <span>
#include <vector>

namespace tavk::device {

/// Applies `patch` to `old` into `out`. The new file's size is taken from the patch header only
/// after the decompressed blocks were shown to produce exactly that many bytes, so a header that
/// announces gigabytes costs nothing unless the data is there. False for any invalid patch;
/// std::bad_alloc only when memory for a genuinely producible file is lacking.
TAVK_INTERNAL_API bool applyPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch, std::vector<std::uint8_t>& out);

}  // namespace tavk::device
