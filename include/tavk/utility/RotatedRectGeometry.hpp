#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <vector>

#include "tavk/common/RotatedRect.hpp"

namespace tavk::utility {

/// The smallest rotated rectangle enclosing the points (x, y), in pixels, computed without
/// OpenCV. Angles of 90 degrees or more are reduced by 90 (swapping width and height); smaller
/// angles, negative ones included, are kept. No points give an all-zero rectangle.
TAVK_API RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& points);

}  // namespace tavk::utility
