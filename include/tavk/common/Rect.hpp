#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// An axis-aligned rectangle: top-left corner plus extent, with Point2f's normalization flags.
struct TAVK_API Rect {
    float x = 0.0f;              ///< left edge
    float y = 0.0f;              ///< top edge
    float width = 0.0f;          ///< extent to the right
    float height = 0.0f;         ///< extent downwards
    bool normalized = false;     ///< the values are shares of the image (0..1)
    bool hasNormalized = false;  ///< whether `normalized` was set explicitly

    Rect() = default;
    /// A rectangle whose normalization the values decide.
    Rect(float x, float y, float width, float height) : x(x), y(y), width(width), height(height) {}
    /// A rectangle with its normalization set explicitly.
    Rect(float x, float y, float width, float height, bool normalized)
        : x(x), y(y), width(width), height(height), normalized(normalized), hasNormalized(true) {}

    /// `normalized` when set explicitly, else whether it fits inside the unit square.
    bool isNormalized() const;
    /// Pixel rectangle for a destination of width × height (rounded); a pixel rectangle is returned as is.
    Rect denormalize(std::int32_t destWidth, std::int32_t destHeight) const;

    TAVK_MEMBER_LIST(Rect, x, y, width, height, normalized, hasNormalized)
};

}  // namespace tavk
