#pragma once

namespace tavk {

/// An RGBA colour, each component in [0, 1].
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    Color() = default;
    /// Throws std::invalid_argument "Color values should be in range [0.0, 1.0]" when a
    /// component lies below -1e-6 or above 1.000001 (checked in the order r, g, b, a).
    Color(float r, float g, float b, float a);
};

}  // namespace tavk
