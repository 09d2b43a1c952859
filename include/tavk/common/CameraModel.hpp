#pragma once

#include <cstdint>

namespace tavk {

/// Lens distortion model of a camera.
enum class CameraModel : std::int8_t {
    Perspective = 0,
    Fisheye = 1,
    Equirectangular = 2,
    RadialDivision = 3,
    Cylindrical = 4
};

}  // namespace tavk
