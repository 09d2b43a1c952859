#pragma once

#include <cstdint>

namespace tavk {

/// Interpolation of a warp or remap. AUTO picks bilinear for frame types of 1.5 bytes per pixel
/// and nearest neighbour otherwise. LINEAR, CUBIC and NEAREST name the same values as
/// BILINEAR, BICUBIC and NEAREST_NEIGHBOR.
enum class Interpolation : std::int32_t {
    AUTO = -1,                  ///< chosen by the frame type (see above)
    BILINEAR = 0,               ///< bilinear
    BICUBIC = 1,                ///< bicubic
    NEAREST_NEIGHBOR = 2,       ///< nearest neighbour
    LINEAR = BILINEAR,          ///< another name of BILINEAR
    CUBIC = BICUBIC,            ///< another name of BICUBIC
    NEAREST = NEAREST_NEIGHBOR  ///< another name of NEAREST_NEIGHBOR
};

}  // namespace tavk
