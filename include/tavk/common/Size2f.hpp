#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A 2-D extent with the same normalization flags as Point2f.
struct TAVK_API Size2f {
    float width = 0.0f;          ///< pixels, or a share of the image width when normalized
    float height = 0.0f;         ///< pixels, or a share of the image height when normalized
    bool normalized = false;     ///< the values are shares of the image (0..1)
    bool hasNormalized = false;  ///< whether `normalized` was set explicitly

    Size2f() = default;
    /// An extent whose normalization the values decide.
    Size2f(float width, float height) : width(width), height(height) {}
    /// An extent with its normalization set explicitly.
    Size2f(float width, float height, bool normalized)
        : width(width), height(height), normalized(normalized), hasNormalized(true) {}

    /// `normalized` when set explicitly, else as Point2f::isNormalized decides from the values.
    bool isNormalized() const;

    TAVK_MEMBER_LIST(Size2f, width, height, normalized, hasNormalized)
};

}  // namespace tavk
