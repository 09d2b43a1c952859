/*
 * Converts between corner values and RotatedRect for the detection records. Corners become an
 * axis-aligned box with angle 0, and a box becomes its outer rectangle, measured at pixel scale if
 * it is normalized.
 */
#include "pipeline/datatype/detection/DetectionBox.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavk::detail {

// The comparison is exact: a single non-zero corner value makes the corners count as set.
bool allCornersZero(float xmin, float ymin, float xmax, float ymax) {
    return xmin == 0.0f && ymin == 0.0f && xmax == 0.0f && ymax == 0.0f;
}

void throwAllBoxValuesZero() {
    throw std::runtime_error("All bounding box values are zero, no bounding box can be built.");
}

RotatedRect boxFromCorners(float xmin, float ymin, float xmax, float ymax) {
    // Sorting the corners keeps the size from going negative: xmin 0.6 and xmax 0.2 give minX 0.2,
    // width 0.4 and centre x 0.4.
    const float minX = std::min(xmin, xmax);
    const float maxX = std::max(xmin, xmax);
    const float minY = std::min(ymin, ymax);
    const float maxY = std::max(ymin, ymax);
    const float width = maxX - minX;
    const float height = maxY - minY;
    // Only the maxima decide: negative minima still count as normalized.
    const bool normalized = maxX <= 1.0f && maxY <= 1.0f;
    RotatedRect box;
    box.center = Point2f(minX + width / 2.0f, minY + height / 2.0f, normalized);
    box.size = Size2f(width, height, normalized);
    box.angle = 0.0f;
    return box;
}

std::array<float, 4> outerRectInImage(const RotatedRect& box, std::uint32_t width, std::uint32_t height) {
    if (!box.isNormalized()) return box.getOuterRect();
    if (width == 0 || height == 0)
        throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
    // Rotation has to happen in pixels, because normalized units differ in x and y unless the
    // image is square. A 0.2 by 0.2 box in a 200 by 100 image is 40 by 20 pixels; after a quarter
    // turn it covers 20 by 40, which is 0.1 by 0.4 normalized.
    auto outer = box.denormalize(width, height).getOuterRect();
    outer[0] /= static_cast<float>(width);
    outer[1] /= static_cast<float>(height);
    outer[2] /= static_cast<float>(width);
    outer[3] /= static_cast<float>(height);
    return outer;
}

}  // namespace tavk::detail
