#pragma once
// Colour tables of the result visualizations, each built once per process on first use.

#include <array>
#include <cstdint>

namespace tavk::beta {

using ColorTable = std::array<std::array<std::uint8_t, 3>, 256>;

/// The plasma colour map, bytes blue, green, red.
const ColorTable& plasmaTable();
/// The cluster colours, bytes red, green, blue.
const ColorTable& clusterColorTable();
/// The plasma entry of a map value: scaled by 255 when asked, truncated to 32 bits (0 when
/// outside), low 8 bits.
std::uint8_t plasmaIndex(float value, bool scale);

}  // namespace tavk::beta
