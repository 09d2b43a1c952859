#pragma once
// Rectangle helpers of the geometry code: axis-aligned bounds and the minimum-area rotated
// rectangle around a set of points (convex hull plus rotating calipers, no OpenCV).

#include <array>
#include <tuple>
#include <vector>

#include "tavk/common/RotatedRect.hpp"

namespace tavk::impl {

/// minX, maxX, minY, maxY of the points (at least one point).
std::tuple<float, float, float, float> getOuterRect(const std::vector<std::array<float, 2>>& points);

/// The smallest rotated rectangle enclosing the points, in pixels. Angles of 90 degrees or more
/// are reduced by 90 (swapping width and height); for three or more hull points the angle lies
/// in [0, 90). No points give an all-zero rectangle.
RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& points);

}  // namespace tavk::impl
