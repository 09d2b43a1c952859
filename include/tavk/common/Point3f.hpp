#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A 3-D point or vector in single precision; the unit is the caller's (see LengthUnit).
struct TAVK_API Point3f {
    float x = 0.0f;  ///< x
    float y = 0.0f;  ///< y
    float z = 0.0f;  ///< z

    Point3f() = default;
    /// The point (x, y, z).
    Point3f(float x, float y, float z) : x(x), y(y), z(z) {}

    TAVK_MEMBER_LIST(Point3f, x, y, z)
};

/// A 3-D point or vector in double precision.
struct TAVK_API Point3d {
    double x = 0.0;  ///< x
    double y = 0.0;  ///< y
    double z = 0.0;  ///< z

    Point3d() = default;
    /// The point (x, y, z).
    Point3d(double x, double y, double z) : x(x), y(y), z(z) {}

    TAVK_MEMBER_LIST(Point3d, x, y, z)
};

/// A coloured 3-D point; exactly 16 bytes, the layout of a coloured point-cloud payload.
struct TAVK_API Point3fRGBA {
    float x = 0.0f;      ///< x
    float y = 0.0f;      ///< y
    float z = 0.0f;      ///< z
    std::uint8_t r = 0;  ///< red, 0 to 255
    std::uint8_t g = 0;  ///< green, 0 to 255
    std::uint8_t b = 0;  ///< blue, 0 to 255
    std::uint8_t a = 0;  ///< alpha, 0 to 255

    TAVK_MEMBER_LIST(Point3fRGBA, x, y, z, r, g, b, a)
};
static_assert(sizeof(Point3fRGBA) == 16);

/// A rotation quaternion, vector part first.
struct TAVK_API Quaterniond {
    double qx = 0.0;  ///< x of the vector part
    double qy = 0.0;  ///< y of the vector part
    double qz = 0.0;  ///< z of the vector part
    double qw = 1.0;  ///< the scalar part

    TAVK_MEMBER_LIST(Quaterniond, qx, qy, qz, qw)
};

}  // namespace tavk
