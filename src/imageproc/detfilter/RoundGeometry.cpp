/*
 * Does the box arithmetic for a filtering round over detections: boxes that cross a panorama's
 * wrap seam are cut into pieces, overlaps are measured by polygon clipping, and mask pixels under
 * a box are counted. The functions keep no state, and foldAngle alone changes its argument.
 * Overlap work runs on double corners from cornersOf, which shifted can move along x before they
 * are compared. The seam functions split boxes whose angle is exactly 0, so a rotated box comes
 * back whole.
 */
#include "imageproc/detfilter/RoundGeometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tavk::impl::detfilter {

RotatedRect pixelBox(float cx, float cy, float width, float height, float angle) {
    RotatedRect box;
    box.center = Point2f(cx, cy, false);
    box.size = Size2f(width, height, false);
    box.angle = angle;
    return box;
}

void foldAngle(RotatedRect& box) {
    // std::remainder rounds the quotient to nearest, so a starts within [-90, 90] and one quarter
    // turn at most is needed. 100 becomes -80, then 10 with the sides swapped; -45 becomes 45,
    // which the second test leaves alone.
    float a = std::remainder(box.angle, 180.0f);
    if (a <= -45.0f) {
        std::swap(box.size.width, box.size.height);
        a += 90.0f;
    }
    if (a > 45.0f) {
        std::swap(box.size.width, box.size.height);
        a -= 90.0f;
    }
    box.angle = a;
}

bool crossesSeam(const RotatedRect& box, const Seam& seam) {
    // The negated comparison also treats a NaN period as no wrapping.
    if (!(seam.period > 0.0) || box.angle != 0.0f) return false;
    const auto outer = box.getOuterRect();
    return outer[0] < seam.windowStart || outer[2] > seam.windowEnd;
}

std::vector<Piece> splitAtSeam(const RotatedRect& box, const Seam& seam) {
    if (!crossesSeam(box, seam)) return {{box, 0.0}};
    const auto outer = box.getOuterRect();
    const double x0 = outer[0];
    const double x1 = outer[2];
    std::vector<Piece> pieces;
    // With a period of 1000 and a window of 0 to 1000, a box spanning 950 to 1050 gives 0 to 50
    // with shift -1000 and 950 to 1000 with shift 0. Subtracting the shift returns a piece to the
    // box's own position. A box that no shift brings into the window yields an empty list.
    for (const double shift : {-seam.period, 0.0, seam.period}) {
        const double lo = std::max(x0 + shift, seam.windowStart);
        const double hi = std::min(x1 + shift, seam.windowEnd);
        if (!(hi > lo)) continue;
        pieces.push_back({pixelBox(static_cast<float>((lo + hi) / 2.0), box.center.y, static_cast<float>(hi - lo),
                                   box.size.height, 0.0f),
                          shift});
    }
    if (pieces.size() >= 2) {
        float widest = 0.0f;
        for (const auto& p : pieces) widest = std::max(widest, p.box.size.width);
        // Slivers under one pixel are dropped, but the limit never exceeds the widest piece, so at
        // least one survives.
        const float minimum = std::min(1.0f, widest);
        std::erase_if(pieces, [&](const Piece& p) { return p.box.size.width < minimum; });
    }
    return pieces;
}

Corners cornersOf(const RotatedRect& box) {
    const auto points = box.getPoints();
    Corners corners;
    for (std::size_t i = 0; i < 4; ++i) corners[i] = {points[i].x, points[i].y};
    return corners;
}

Corners shifted(Corners corners, double dx) {
    for (auto& c : corners) c[0] += dx;
    return corners;
}

double intersectionArea(const RotatedRect& a, const RotatedRect& b) {
    return intersectionArea(cornersOf(a), cornersOf(b));
}

double intersectionArea(const Corners& a, const Corners& b) {
    using P = std::array<double, 2>;
    // Boxes whose outer rectangles are apart share nothing; most pairs of a round are such.
    const auto bounds = [](const Corners& c) {
        std::array<double, 4> r{c[0][0], c[0][1], c[0][0], c[0][1]};
        for (const auto& p : c) {
            r[0] = std::min(r[0], p[0]);
            r[1] = std::min(r[1], p[1]);
            r[2] = std::max(r[2], p[0]);
            r[3] = std::max(r[3], p[1]);
        }
        return r;
    };
    const auto ra = bounds(a);
    const auto rb = bounds(b);
    if (ra[2] < rb[0] || rb[2] < ra[0] || ra[3] < rb[1] || rb[3] < ra[1]) return 0.0;
    // Clipping a quadrilateral by four half-planes leaves at most eight vertices.
    std::array<P, 16> polygon{};
    std::array<P, 16> clipped{};
    std::size_t count = 4;
    for (std::size_t i = 0; i < 4; ++i) polygon[i] = a[i];
    for (std::size_t e = 0; e < 4 && count > 0; ++e) {
        // side is non-negative inside b only if its corners run in the order of (0,0), (10,0),
        // (10,10), (0,10); the opposite order would clip everything away. The direction of a does
        // not matter, since the area takes the absolute sum.
        const P& p0 = b[e];
        const P& p1 = b[(e + 1) % 4];
        const auto side = [&](const P& p) {
            return (p[1] - p0[1]) * (p1[0] - p0[0]) - (p[0] - p0[0]) * (p1[1] - p0[1]);
        };
        std::size_t out = 0;
        P prev = polygon[count - 1];
        double dPrev = side(prev);
        for (std::size_t i = 0; i < count && out + 2 <= clipped.size(); ++i) {
            const P& p = polygon[i];
            const double d = side(p);
            if ((dPrev >= 0.0) != (d >= 0.0)) {
                // The signs differ here, so the divisor cannot be 0; distances 3 and -1 give t =
                // 0.75.
                const double t = dPrev / (dPrev - d);
                clipped[out++] = {prev[0] + (p[0] - prev[0]) * t, prev[1] + (p[1] - prev[1]) * t};
            }
            if (d >= 0.0) clipped[out++] = p;
            prev = p;
            dPrev = d;
        }
        polygon = clipped;
        count = out;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& p = polygon[i];
        const auto& q = polygon[(i + 1) % count];
        sum += p[0] * q[1] - q[0] * p[1];
    }
    return std::abs(sum) / 2.0;
}

std::size_t maskPixelsInside(const RotatedRect& box, const ImgFrame& mask, std::size_t outWidth,
                             std::size_t outHeight) {
    if (!(box.size.width > 0.0f) || !(box.size.height > 0.0f)) return 0;
    const auto outer = box.getOuterRect();
    // std::clamp would let a NaN through, and casting that to size_t is undefined.
    for (const float v : outer)
        if (!std::isfinite(v)) return 0;
    const auto clampTo = [](double v, std::size_t limit) {
        return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    const std::size_t c0 = clampTo(std::floor(outer[0]), outWidth);
    const std::size_t c1 = clampTo(std::ceil(outer[2]), outWidth);
    const std::size_t r0 = clampTo(std::floor(outer[1]), outHeight);
    const std::size_t r1 = clampTo(std::ceil(outer[3]), outHeight);
    const auto bytes = mask.getData();
    const std::size_t offset = mask.fb.p1Offset;
    const std::size_t stride = mask.getStride();
    const double theta = static_cast<double>(box.angle) * M_PI / 180.0;
    const double cosT = std::cos(theta);
    const double sinT = std::sin(theta);
    const double halfW = box.size.width / 2.0;
    const double halfH = box.size.height / 2.0;
    std::size_t count = 0;
    for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) {
            const std::size_t at = offset + r * stride + c;
            if (at >= bytes.size() || bytes[at] == 0) continue;
            const double dx = static_cast<double>(c) + 0.5 - box.center.x;
            const double dy = static_cast<double>(r) + 0.5 - box.center.y;
            // The offset is turned into the box's own axes, and edges count as inside: at angle 0,
            // a centre x of 2 and a width of 3 take the pixel centres 0.5 to 3.5, four columns.
            if (std::abs(dx * cosT + dy * sinT) <= halfW && std::abs(dy * cosT - dx * sinT) <= halfH) ++count;
        }
    }
    return count;
}

}  // namespace tavk::impl::detfilter
