#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A 2-D point in pixels or normalized to the image (0..1); `hasNormalized` tells whether
/// `normalized` was set explicitly, else the values decide (see isNormalized).
struct TAVK_API Point2f {
    float x = 0.0f;
    float y = 0.0f;
    bool normalized = false;
    bool hasNormalized = false;

    Point2f() = default;
    Point2f(float x, float y) : x(x), y(y) {}
    Point2f(float x, float y, bool normalized) : x(x), y(y), normalized(normalized), hasNormalized(true) {}

    bool isNormalized() const;

    TAVK_MEMBER_LIST(Point2f, x, y, normalized, hasNormalized)
};

}  // namespace tavk
