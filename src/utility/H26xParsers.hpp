#pragma once
// Slice-type scanners for H.264 and H.265 Annex-B byte streams: they read only the header fields
// needed to find each slice's type, straight from the bytes (emulation-prevention bytes are not
// removed). A header cut short by the end of the data contributes nothing.

#include <cstdint>
#include <vector>

namespace tavk::utility {

enum class SliceType : std::int32_t { P = 0, B = 1, I = 2, SP = 3, SI = 4, UNKNOWN = 5 };

/// The slice types of the slice NAL units in stream order; with `firstOnly`, at most one.
std::vector<SliceType> getTypesH264(const std::vector<std::uint8_t>& bytes, bool firstOnly);
std::vector<SliceType> getTypesH265(const std::vector<std::uint8_t>& bytes, bool firstOnly);

}  // namespace tavk::utility
