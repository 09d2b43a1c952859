/*
 * Decides whether points, sizes and rectangles are in pixels or in normalized 0 to 1 units, and
 * converts between the two. The conversions ask isNormalized first and return the object unchanged
 * if it already has the wanted form. Their results carry an explicit flag, so small pixel values
 * are not guessed to be normalized later. A RotatedRect needs its center and size to agree.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tavk/common/Color.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/common/Size2f.hpp"

namespace tavk {

namespace {

// One rule for points and sizes: an explicit flag wins; the four corner values (each exactly
// 0 or 1) count as pixels; otherwise both values in [0, 1] mean normalized.
bool isNormalizedPair(float a, float b, bool normalized, bool hasNormalized) {
    if (hasNormalized) return normalized;
    const auto corner = [](float v) { return v == 0.0f || v == 1.0f; };
    // Without a flag, (1, 1) is a pixel position, while (0.5, 1) is normalized because 0.5 is not
    // a corner value.
    if (corner(a) && corner(b)) return false;
    return a >= 0.0f && a <= 1.0f && b >= 0.0f && b <= 1.0f;
}

constexpr const char* MIXED_NORMALIZATION =
    "Cannot determine normalization as size and center have mixed normalization.";
constexpr const char* ZERO_SIZE = "Width and height must be non-zero to denormalize RotatedRect";

}  // namespace

bool Point2f::isNormalized() const {
    return isNormalizedPair(x, y, normalized, hasNormalized);
}

bool Size2f::isNormalized() const {
    return isNormalizedPair(width, height, normalized, hasNormalized);
}

bool Rect::isNormalized() const {
    if (hasNormalized) return normalized;
    return x + width <= 1.0f && y + height <= 1.0f;
}

Rect Rect::denormalize(std::int32_t destWidth, std::int32_t destHeight) const {
    if (!isNormalized()) return *this;
    const auto w = static_cast<float>(destWidth);
    const auto h = static_cast<float>(destHeight);
    // Values are rounded one by one. With destWidth 10, x = 0.25 and width = 0.25 both become 3,
    // so the right edge is 6 although 0.5 * 10 is 5.
    return Rect(std::round(x * w), std::round(y * h), std::round(width * w), std::round(height * h), false);
}

RotatedRect::RotatedRect(const Point2f& center, const Size2f& size, float angle)
    : center(center), size(size), angle(angle) {
    if (center.isNormalized() != size.isNormalized())
        throw std::runtime_error("Cannot create RotatedRect with mixed normalization");
}

bool RotatedRect::isNormalized() const {
    const bool c = center.isNormalized();
    // Tested again after construction, because center and size can be changed from outside.
    if (c != size.isNormalized()) throw std::runtime_error(MIXED_NORMALIZATION);
    return c;
}

std::array<Point2f, 4> RotatedRect::getPoints() const {
    const bool norm = isNormalized();
    const float theta = angle * 3.1415927f / 180.0f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float hw = size.width / 2.0f;
    const float hh = size.height / 2.0f;
    // The order runs round the rectangle from the corner at minus half width and height. With
    // center (10, 10), size 4 x 2 and angle 90, the first offset (-2, -1) lands on (11, 8).
    const std::array<std::array<float, 2>, 4> offsets{{{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}};
    std::array<Point2f, 4> points;
    for (std::size_t i = 0; i < 4; ++i) {
        const float dx = offsets[i][0];
        const float dy = offsets[i][1];
        // The flag is passed on so that a corner outside 0 to 1 still counts as normalized.
        points[i] = Point2f(center.x + dx * c - dy * s, center.y + dx * s + dy * c, norm);
    }
    return points;
}

std::array<float, 4> RotatedRect::getOuterRect() const {
    const auto points = getPoints();
    // Starts from a real corner; starting from zeros would pull the bounds to the origin.
    std::array<float, 4> outer{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const auto& p : points) {
        outer[0] = std::min(outer[0], p.x);
        outer[1] = std::min(outer[1], p.y);
        outer[2] = std::max(outer[2], p.x);
        outer[3] = std::max(outer[3], p.y);
    }
    return outer;
}

RotatedRect RotatedRect::normalize(std::uint32_t width, std::uint32_t height) const {
    if (width == 0 || height == 0) throw std::runtime_error(ZERO_SIZE);
    if (isNormalized()) return *this;
    RotatedRect result = *this;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    result.center = Point2f(center.x / w, center.y / h, true);
    result.size = Size2f(size.width / w, size.height / h, true);
    return result;
}

RotatedRect RotatedRect::denormalize(std::uint32_t width, std::uint32_t height, bool force) const {
    if (width == 0 || height == 0) throw std::runtime_error(ZERO_SIZE);
    // force skips isNormalized entirely, and with it the exception for mixed normalization.
    if (!force && !isNormalized()) return *this;
    RotatedRect result = *this;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    result.center = Point2f(center.x * w, center.y * h, false);
    result.size = Size2f(size.width * w, size.height * h, false);
    return result;
}

Color::Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {
    for (const float v : {r, g, b, a}) {
        if (v < -1e-6f || v > 1.000001f) throw std::invalid_argument("Color values should be in range [0.0, 1.0]");
    }
}

}  // namespace tavk
