#pragma once

#include "core/InternalApi.hpp"
// The printed ring marker, shared by the renderer and the detector. Radii are fractions of R,
// the outer radius of the black band.

#include <array>
#include <cstdint>

namespace vrnf {

struct VRNF_INTERNAL_API RingMarkerRow {
    int32_t id;
    double ringInner;
    double ringOuter;
};

inline constexpr std::array<RingMarkerRow, 6> norvaneMarkerTable{{
    {0, 0.05, 0.19},
    {1, 0.05, 0.31},
    {2, 0.05, 0.43},
    {3, 0.17, 0.31},
    {4, 0.17, 0.43},
    {5, 0.29, 0.43},
}};

/// Band between bandInner R and R; notch bar on the negative x side.
inline constexpr double ringBandInner = 0.62;
inline constexpr double ringNotchNear = 0.9;
inline constexpr double ringNotchFar = 1.28;
inline constexpr double ringNotchHalfWidth = 0.19;

/// The row of `id`, or nullptr.
inline const RingMarkerRow* findRingMarkerRow(int id) {
    for(const auto& row : norvaneMarkerTable)
        if(row.id == id) return &row;
    return nullptr;
}

/// Whether the point (x, y), in units of R from the marker centre, is black.
inline bool ringMarkerIsBlack(const RingMarkerRow& row, double x, double y) {
    const double x2 = x * x;
    const double y2 = y * y;
    const double r2 = x2 + y2;
    if(r2 >= ringBandInner * ringBandInner && r2 <= 1.0) return true;
    if(r2 >= row.ringInner * row.ringInner && r2 <= row.ringOuter * row.ringOuter) return true;
    return x >= -ringNotchFar && x <= -ringNotchNear && (y < 0 ? -y : y) <= ringNotchHalfWidth;
}

}  // namespace vrnf
