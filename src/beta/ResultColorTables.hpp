#pragma once

#include "utility/InternalApi.hpp"
// Colour tables of the result visualizations, each built once per process on first use.

#include <array>
#include <cstdint>

namespace tavk::beta {

using ColorTable = std::array<std::array<std::uint8_t, 3>, 256>;

/// The plasma colour map, bytes blue, green, red.
TAVK_INTERNAL_API const ColorTable& plasmaTable();
/// The cluster colours, bytes red, green, blue.
TAVK_INTERNAL_API const ColorTable& clusterColorTable();
/// The plasma entry of a map value: scaled by 255 when asked, truncated to 32 bits (0 when
/// outside), low 8 bits.
TAVK_INTERNAL_API std::uint8_t plasmaIndex(float value, bool scale);

}  // namespace tavk::beta
