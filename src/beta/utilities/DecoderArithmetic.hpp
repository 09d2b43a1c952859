#pragma once
// Number helpers shared by the face and palm decoders: clamping that keeps NaN visible, and
// float-to-integer conversions defined for every input (a plain cast is undefined out of range).

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavk::beta::utilities::decoding {

/// Clamped to [0, 1]; NaN stays NaN.
template <class T>
T clampUnit(T value) {
    if (value > T(1)) return T(1);
    if (value < T(0)) return T(0);
    return value;
}

/// Truncated toward zero; NaN and values outside the 32-bit range give the lowest int32.
inline std::int32_t truncateToInt32(double value) {
    const double truncated = std::trunc(value);
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(truncated);
}

/// Truncated toward zero and saturated to the 64-bit range; NaN gives 0.
inline std::int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

/// Nearest whole number, halves to the even neighbour whatever the process's rounding mode.
inline double roundHalfEven(double value) {
    const double rounded = std::round(value);
    if (std::abs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0) {
        return rounded - std::copysign(1.0, value);
    }
    return rounded;
}

}  // namespace tavk::beta::utilities::decoding
