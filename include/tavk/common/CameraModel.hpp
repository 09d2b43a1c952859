#pragma once

#include <cstdint>

namespace tavk {

/// Lens distortion model of a camera.
enum class CameraModel : std::int8_t {
    Perspective = 0,      ///< pinhole with OpenCV's radial, tangential and thin-prism terms
    Fisheye = 1,          ///< OpenCV's fisheye model (k1 .. k4)
    Equirectangular = 2,  ///< a 360-degree equirectangular projection
    RadialDivision = 3,   ///< the radial division model (only without distortion terms here)
    Cylindrical = 4       ///< a cylindrical projection
};

}  // namespace tavk
