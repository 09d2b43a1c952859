#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// An axis-aligned rectangle: top-left corner plus extent, with Point2f's normalization flags.
struct TAVK_API Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool normalized = false;
    bool hasNormalized = false;

    Rect() = default;
    Rect(float x, float y, float width, float height) : x(x), y(y), width(width), height(height) {}
    Rect(float x, float y, float width, float height, bool normalized)
        : x(x), y(y), width(width), height(height), normalized(normalized), hasNormalized(true) {}

    bool isNormalized() const;
    /// Pixel rectangle for a destination of width × height (rounded); a pixel rectangle is returned as is.
    Rect denormalize(std::int32_t destWidth, std::int32_t destHeight) const;

    TAVK_MEMBER_LIST(Rect, x, y, width, height, normalized, hasNormalized)
};

}  // namespace tavk
