#pragma once
// Geometry of the detections filter round, on boxes in output pixels: angle folding, the
// seam split of panorama boxes, polygon-clipping intersection areas and mask pixel counts.

#include <array>
#include <cstddef>
#include <vector>

#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::impl::detfilter {

/// A box in pixels, with both normalization flags declared.
RotatedRect pixelBox(float cx, float cy, float width, float height, float angle);

/// Folds the angle into (-45, 45], swapping width and height for each quarter turn.
void foldAngle(RotatedRect& box);

/// The seam window and wrap period of a panorama reference; period 0 means no wrapping.
struct Seam {
    double period = 0.0;
    double windowStart = 0.0;
    double windowEnd = 0.0;
};

struct Piece {
    RotatedRect box;
    double shift = 0.0;
};

/// Whether a box with angle 0 reaches outside the seam window of a wrapping panorama.
bool crossesSeam(const RotatedRect& box, const Seam& seam);

/// The parts of a box inside the seam window after shifts of -period, 0 and +period; the
/// box itself (shift 0) when it is not split.
std::vector<Piece> splitAtSeam(const RotatedRect& box, const Seam& seam);

/// The corners of a box in getPoints order.
using Corners = std::array<std::array<double, 2>, 4>;
Corners cornersOf(const RotatedRect& box);
/// The corners moved by dx along x.
Corners shifted(Corners corners, double dx);

/// Area of the intersection of two boxes (Sutherland-Hodgman clipping of a by b).
double intersectionArea(const RotatedRect& a, const RotatedRect& b);
double intersectionArea(const Corners& a, const Corners& b);

/// Non-zero GRAY8 mask pixels whose centres lie in the box; the scan is clamped to the
/// output size.
std::size_t maskPixelsInside(const RotatedRect& box, const ImgFrame& mask, std::size_t outWidth,
                             std::size_t outHeight);

}  // namespace tavk::impl::detfilter
