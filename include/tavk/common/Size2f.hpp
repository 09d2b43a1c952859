#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A 2-D extent with the same normalization flags as Point2f.
struct TAVK_API Size2f {
    float width = 0.0f;
    float height = 0.0f;
    bool normalized = false;
    bool hasNormalized = false;

    Size2f() = default;
    Size2f(float width, float height) : width(width), height(height) {}
    Size2f(float width, float height, bool normalized)
        : width(width), height(height), normalized(normalized), hasNormalized(true) {}

    bool isNormalized() const;

    TAVK_MEMBER_LIST(Size2f, width, height, normalized, hasNormalized)
};

}  // namespace tavk
