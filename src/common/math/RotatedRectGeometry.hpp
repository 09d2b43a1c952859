#pragma once

#include "utility/InternalApi.hpp"
// The building blocks of the minimum-area rectangle: a Sklansky convex hull over sorted point
// pointers and a rotating-calipers search. Every comparison is exact, so results are
// reproducible bit for bit from the same input.

#include <array>
#include <tuple>
#include <vector>

#include "tavk/common/RotatedRect.hpp"
#include "tavk/utility/RotatedRectGeometry.hpp"

namespace tavk::impl {

template <typename T>
struct PointPort {
    T x{};
    T y{};
};

/// Smallest-area enclosing rectangle; the angle is in degrees, not reduced.
TAVK_INTERNAL_API RotatedRect minAreaRectPort(std::vector<PointPort<float>> points);

/// Fills `hull` with copies of the hull points of `points`; an empty input leaves it untouched.
TAVK_INTERNAL_API void convexHullPort(const std::vector<PointPort<float>>& points, std::vector<PointPort<float>>& hull, bool clockwise);

/// One Sklansky chain from `start` towards `end` over sorted pointers; returns the stack size.
TAVK_INTERNAL_API int convexHullSklanskyPort(PointPort<float>* const* array, int start, int end, int* stack, int runSign, int convexSign);

/// Sorts by x, then y, then input position (pointer order).
TAVK_INTERNAL_API void sortPointPointersPort(PointPort<float>** begin, PointPort<float>** end);

/// Minimum-area mode only (mode 0): writes corner, width vector and height vector.
TAVK_INTERNAL_API void rotatingCalipersPort(const PointPort<float>* points, int count, int mode, float* out);

/// Same as tavk::utility::getOuterRotatedRect.
TAVK_INTERNAL_API RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& points);

/// minX, maxX, minY, maxY of the points (at least one point).
TAVK_INTERNAL_API std::tuple<float, float, float, float> getOuterRect(const std::vector<std::array<float, 2>>& points);

}  // namespace tavk::impl
