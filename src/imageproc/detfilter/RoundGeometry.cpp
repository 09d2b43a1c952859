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
        const float minimum = std::min(1.0f, widest);
        std::erase_if(pieces, [&](const Piece& p) { return p.box.size.width < minimum; });
    }
    return pieces;
}

double intersectionArea(const RotatedRect& a, const RotatedRect& b) {
    using P = std::array<double, 2>;
    std::vector<P> polygon;
    for (const auto& p : a.getPoints()) polygon.push_back({p.x, p.y});
    const auto edges = b.getPoints();
    for (std::size_t e = 0; e < 4 && !polygon.empty(); ++e) {
        const P p0{edges[e].x, edges[e].y};
        const P p1{edges[(e + 1) % 4].x, edges[(e + 1) % 4].y};
        const auto side = [&](const P& p) {
            return (p[1] - p0[1]) * (p1[0] - p0[0]) - (p[0] - p0[0]) * (p1[1] - p0[1]);
        };
        std::vector<P> clipped;
        P prev = polygon.back();
        double dPrev = side(prev);
        for (const auto& p : polygon) {
            const double d = side(p);
            if ((dPrev >= 0.0) != (d >= 0.0)) {
                const double t = dPrev / (dPrev - d);
                clipped.push_back({prev[0] + (p[0] - prev[0]) * t, prev[1] + (p[1] - prev[1]) * t});
            }
            if (d >= 0.0) clipped.push_back(p);
            prev = p;
            dPrev = d;
        }
        polygon = std::move(clipped);
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& p = polygon[i];
        const auto& q = polygon[(i + 1) % polygon.size()];
        sum += p[0] * q[1] - q[0] * p[1];
    }
    return std::abs(sum) / 2.0;
}

std::size_t maskPixelsInside(const RotatedRect& box, const ImgFrame& mask, std::size_t outWidth,
                             std::size_t outHeight) {
    if (!(box.size.width > 0.0f) || !(box.size.height > 0.0f)) return 0;
    const auto outer = box.getOuterRect();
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
            if (std::abs(dx * cosT + dy * sinT) <= halfW && std::abs(dy * cosT - dx * sinT) <= halfH) ++count;
        }
    }
    return count;
}

}  // namespace tavk::impl::detfilter
