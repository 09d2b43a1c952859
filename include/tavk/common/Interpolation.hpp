#pragma once

#include <cstdint>

namespace tavk {

/// Interpolation of a warp or remap. AUTO picks bilinear for frame types of 1.5 bytes per pixel
/// and nearest neighbour otherwise.
enum class Interpolation : std::int32_t { AUTO = -1, BILINEAR = 0, BICUBIC = 1, NEAREST_NEIGHBOR = 2 };

}  // namespace tavk
