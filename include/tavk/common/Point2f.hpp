#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A 2-D point in pixels or normalized to the image (0..1); `hasNormalized` tells whether
/// `normalized` was set explicitly, else the values decide (see isNormalized).
struct TAVK_API Point2f {
    float x = 0.0f;              ///< horizontal, pixels or share of the width
    float y = 0.0f;              ///< vertical (down), pixels or share of the height
    bool normalized = false;     ///< the values are shares of the image (0..1)
    bool hasNormalized = false;  ///< whether `normalized` was set explicitly

    Point2f() = default;
    /// A point whose normalization the values decide.
    Point2f(float x, float y) : x(x), y(y) {}
    /// A point with its normalization set explicitly.
    Point2f(float x, float y, bool normalized) : x(x), y(y), normalized(normalized), hasNormalized(true) {}

    /// `normalized` when set explicitly, else whether both values lie in 0..1 without both being
    /// 0 or 1 (such a corner counts as pixels).
    bool isNormalized() const;

    TAVK_MEMBER_LIST(Point2f, x, y, normalized, hasNormalized)
};

}  // namespace tavk
