// Edge-preserving spatial filter: per iteration a horizontal pass (left to right, then right to
// left, blending neighbours that differ by at most delta and filling holes up to the radius)
// and a vertical pass (top to bottom, then bottom to top, blending only).
#include <cstdlib>
#include <limits>

#include "depth/filters/FilterKinds.hpp"

namespace tavk::impl {
namespace {

// Integer part of (1 - a) x + a y + 0.5; saturated, so an alpha outside [0, 1] cannot wrap.
template <class T>
T blend(float a, T x, T y) {
    const float v = (1.0f - a) * static_cast<float>(x) + a * static_cast<float>(y) + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

class SpatialFilterWrapper : public DepthFilter {
public:
    explicit SpatialFilterWrapper(const filters::params::SpatialFilter& params) { take(params); }

    void process(ImgFrame& frame) override {
        if (!params.enable) return;
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error(UNSUPPORTED_FILTER_TYPE);
        const auto rows = pixelRows(frame, bytes, "SpatialFilter");
        if (rows.empty()) return;
        if (bytes == 1) {
            filter<std::uint8_t>(rows);
        } else {
            filter<std::uint16_t>(rows);
        }
    }

    void setParams(const FilterParams& next) override {
        take(paramsOfKind<filters::params::SpatialFilter>(next, "SpatialFilterParams"));
    }

    std::string toString() const override { return describeFilter("SpatialFilter", params); }

private:
    void take(const filters::params::SpatialFilter& next) {
        params = next;
        alpha = next.alpha;
        delta = static_cast<std::uint8_t>(next.delta);  // the low byte: 256 works as 0
        iterations = next.numIterations;
        radius = next.holeFillingRadius;
    }

    template <class T>
    void filter(const PixelRows<std::uint8_t>& rows) const {
        for (int i = 0; i < iterations; ++i) {
            horizontal<T>(rows);
            if (rows.height >= 2) vertical<T>(rows);
        }
    }

    template <class T>
    void horizontal(const PixelRows<std::uint8_t>& rows) const {
        const int w = rows.width;
        const int d = delta;
        for (int r = 0; r < rows.height; ++r) {
            T* p = rows.row<T>(r);
            T x = p[0];
            int counter = 0;
            for (int u = 1; u <= w - 2; ++u) {  // the last pixel is not visited
                T y = p[u];
                if (x != 0 && y != 0) {
                    counter = 0;
                    const int diff = std::abs(static_cast<int>(y) - static_cast<int>(x));
                    if (diff >= 1 && diff <= d) p[u] = y = blend(alpha, x, y);
                } else if (x != 0 && radius != 0 && ++counter < radius) {
                    p[u] = y = x;
                }
                x = y;
            }
            // Right to left a value of 1 counts as a hole too.
            x = p[w - 1];
            counter = 0;
            for (int u = w - 2; u >= 0; --u) {
                T y = p[u];
                if (x != 0 && y > 1) {
                    counter = 0;
                    if (std::abs(static_cast<int>(x) - static_cast<int>(y)) <= d) p[u] = y = blend(alpha, x, y);
                } else if (x != 0 && radius != 0 && ++counter < radius) {
                    p[u] = y = x;
                }
                x = y;
            }
        }
    }

    template <class T>
    void vertical(const PixelRows<std::uint8_t>& rows) const {
        const int d = delta;
        for (int r = 0; r + 1 < rows.height; ++r) {
            const T* above = rows.row<T>(r);
            T* below = rows.row<T>(r + 1);
            for (int c = 0; c < rows.width; ++c) {
                if (std::abs(static_cast<int>(above[c]) - static_cast<int>(below[c])) < d)
                    below[c] = blend(alpha, above[c], below[c]);
            }
        }
        for (int r = rows.height - 2; r >= 0; --r) {
            T* current = rows.row<T>(r);
            const T* below = rows.row<T>(r + 1);
            for (int c = 0; c < rows.width; ++c) {
                const T y = current[c];
                const T x = below[c];
                if (y != 0 && x != 0 && std::abs(static_cast<int>(y) - static_cast<int>(x)) < d)
                    current[c] = blend(alpha, x, y);
            }
        }
    }

    filters::params::SpatialFilter params;
    float alpha = 0.5f;
    std::uint8_t delta = 0;
    std::int32_t iterations = 0;
    std::int32_t radius = 0;
};

}  // namespace

std::unique_ptr<DepthFilter> makeSpatialFilter(const filters::params::SpatialFilter& params) {
    return std::make_unique<SpatialFilterWrapper>(params);
}

}  // namespace tavk::impl
