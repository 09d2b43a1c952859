#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

struct TAVK_API Point3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Point3f() = default;
    Point3f(float x, float y, float z) : x(x), y(y), z(z) {}

    TAVK_MEMBER_LIST(Point3f, x, y, z)
};

struct TAVK_API Point3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Point3d() = default;
    Point3d(double x, double y, double z) : x(x), y(y), z(z) {}

    TAVK_MEMBER_LIST(Point3d, x, y, z)
};

/// A coloured 3-D point; exactly 16 bytes, the layout of a coloured point-cloud payload.
struct TAVK_API Point3fRGBA {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    TAVK_MEMBER_LIST(Point3fRGBA, x, y, z, r, g, b, a)
};
static_assert(sizeof(Point3fRGBA) == 16);

/// A rotation quaternion, vector part first.
struct TAVK_API Quaterniond {
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
    double qw = 1.0;

    TAVK_MEMBER_LIST(Quaterniond, qx, qy, qz, qw)
};

}  // namespace tavk
