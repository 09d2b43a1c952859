#pragma once

#include <cstdint>

namespace tavk {

/// Colour map applied to a single-channel output image; NONE leaves the image as it is.
enum class Colormap : std::int32_t {
    NONE = 0,          ///< no colouring
    TURBO = 1,         ///< the turbo colour map over the whole value range
    JET = 2,           ///< the jet colour map over the whole value range
    STEREO_TURBO = 3,  ///< the turbo colour map, scaled for stereo output
    STEREO_JET = 4,    ///< the jet colour map, scaled for stereo output
};

}  // namespace tavk
