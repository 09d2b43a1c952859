#pragma once

#include <cstdint>

namespace tavk {

/// Colour map applied to a single-channel output image; NONE leaves the image as it is.
enum class Colormap : std::int32_t { NONE = 0, TURBO = 1, JET = 2, STEREO_TURBO = 3, STEREO_JET = 4 };

}  // namespace tavk
