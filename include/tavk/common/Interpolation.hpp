#pragma once

#include <cstdint>

namespace tavk {

/// Interpolation of a warp or remap. AUTO picks bilinear for frame types of 1.5 bytes per pixel
/// and nearest neighbour otherwise. LINEAR, CUBIC and NEAREST name the same values as
/// BILINEAR, BICUBIC and NEAREST_NEIGHBOR.
enum class Interpolation : std::int32_t {
    AUTO = -1,
    BILINEAR = 0,
    BICUBIC = 1,
    NEAREST_NEIGHBOR = 2,
    LINEAR = BILINEAR,
    CUBIC = BICUBIC,
    NEAREST = NEAREST_NEIGHBOR
};

}  // namespace tavk
