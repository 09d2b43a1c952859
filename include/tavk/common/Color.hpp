#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// A colour with alpha, each channel in [0, 1].
struct TAVK_API Color {
    float r = 0.0f;  ///< red
    float g = 0.0f;  ///< green
    float b = 0.0f;  ///< blue
    float a = 0.0f;  ///< opacity: 0 transparent, 1 opaque

    /// Transparent black.
    Color() = default;
    /// Throws std::invalid_argument when a channel lies outside [0, 1] (with 1e-6 slack).
    Color(float r, float g, float b, float a);

    TAVK_MEMBER_LIST(Color, r, g, b, a)
};

}  // namespace tavk
