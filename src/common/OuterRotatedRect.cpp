/*
 * Computes two bounding boxes of a 2D point set: the axis-aligned extremes, and the rotated
 * rectangle of least area. The rotated one relies on the fact that a smallest enclosing rectangle
 * has a side along an edge of the convex hull, so it builds the hull, measures the box along each
 * hull edge and keeps the smallest. Hulls of zero, one or two points are answered before that
 * search.
 */
#include "common/OuterRotatedRect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tavk::impl {

namespace {

using P = std::array<double, 2>;

// Twice the signed area of triangle o, a, b: positive for a counter-clockwise turn with y up, zero
// when collinear.
double cross(const P& o, const P& a, const P& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Andrew's monotone chain; collinear points are dropped, so a degenerate set keeps its ends.
std::vector<P> convexHull(std::vector<P> points) {
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return points;
    std::vector<P> hull(2 * points.size());
    std::size_t k = 0;
    for (const auto& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    // Walks back for the other chain from the second-last point; t stops the pops from eating into
    // the first chain.
    for (std::size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    // The walk back ends on points[0] again, so that repeat is dropped.
    hull.resize(k - 1);
    return hull;
}

RotatedRect makeRect(double cx, double cy, double w, double h, double angleDeg) {
    RotatedRect r;
    r.center.x = static_cast<float>(cx);
    r.center.y = static_cast<float>(cy);
    r.size.width = static_cast<float>(w);
    r.size.height = static_cast<float>(h);
    r.angle = static_cast<float>(angleDeg);
    return r;
}

// A quarter turn with the sides swapped is the same rectangle: 4x2 at 120 degrees becomes 2x4 at
// 30.
void reduceAngle(RotatedRect& r, bool raiseNegative) {
    while (r.angle >= 90.0f) {
        r.angle -= 90.0f;
        std::swap(r.size.width, r.size.height);
    }
    while (raiseNegative && r.angle < 0.0f) {
        r.angle += 90.0f;
        std::swap(r.size.width, r.size.height);
    }
}

}  // namespace

std::tuple<float, float, float, float> getOuterRect(const std::vector<std::array<float, 2>>& points) {
    // An empty set throws std::out_of_range from at().
    float minX = points.at(0)[0], maxX = minX, minY = points[0][1], maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
    return {minX, maxX, minY, maxY};
}

RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& input) {
    constexpr double degrees = 180.0 / 3.14159265358979323846;
    std::vector<P> points;
    points.reserve(input.size());
    for (const auto& p : input) points.push_back({p[0], p[1]});
    const auto hull = convexHull(std::move(points));
    if (hull.empty()) return {};
    if (hull.size() == 1) return makeRect(hull[0][0], hull[0][1], 0, 0, 0);
    if (hull.size() == 2) {
        const double dx = hull[1][0] - hull[0][0], dy = hull[1][1] - hull[0][1];
        auto r = makeRect((hull[0][0] + hull[1][0]) * 0.5, (hull[0][1] + hull[1][1]) * 0.5, std::hypot(dx, dy), 0,
                          std::atan2(dy, dx) * degrees);
        // hull[0] sorts before hull[1], so the angle lies in (-90, 90], and negative angles are
        // kept here. A vertical segment of length 5 goes from 5x0 at 90 to 0x5 at 0.
        reduceAngle(r, false);
        return r;
    }
    double bestArea = std::numeric_limits<double>::max();
    RotatedRect best;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (len == 0.0) continue;
        const double ux = (b[0] - a[0]) / len, uy = (b[1] - a[1]) / len;
        double minU = std::numeric_limits<double>::max(), maxU = -minU, minV = minU, maxV = -minU;
        for (const auto& p : hull) {
            const double u = p[0] * ux + p[1] * uy;
            const double v = -p[0] * uy + p[1] * ux;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
        const double area = (maxU - minU) * (maxV - minV);
        // On a tie the later edge wins. For corners (0,0), (4,0), (4,2), (0,2) that is the left
        // side, 2x4 at -90, which reduceAngle turns into 4x2 at 0.
        if (area <= bestArea) {
            bestArea = area;
            const double cu = (minU + maxU) * 0.5, cv = (minV + maxV) * 0.5;
            best =
                makeRect(cu * ux - cv * uy, cu * uy + cv * ux, maxU - minU, maxV - minV, std::atan2(uy, ux) * degrees);
        }
    }
    reduceAngle(best, true);
    return best;
}

}  // namespace tavk::impl
