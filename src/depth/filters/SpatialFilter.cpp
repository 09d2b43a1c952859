// Edge-preserving spatial filter: per iteration a horizontal pass (left to right, then right to
// left, blending neighbours that differ by at most delta and filling holes up to the radius)
// and a vertical pass (top to bottom, then bottom to top, blending only).
#include "depth/filters/FilterKinds.hpp"
#include "depth/filters/FilterLoops.hpp"

namespace tavk::impl {
namespace {

class SpatialFilterWrapper : public DepthFilter {
public:
    explicit SpatialFilterWrapper(const filters::params::SpatialFilter& params) { take(params); }

    void process(ImgFrame& frame) override {
        if (!params.enable) return;
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error(UNSUPPORTED_FILTER_TYPE);
        const auto rows = pixelRows(frame, bytes, "SpatialFilter");
        if (rows.empty()) return;
        filter(rows, bytes);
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

    void filter(const PixelRows<std::uint8_t>& rows, int bytes) const {
        const loops::SpatialSettings settings{alpha, delta, radius};
        for (int i = 0; i < iterations; ++i) {
            loops::spatialHorizontal(rows, bytes, settings);
            if (rows.height >= 2) loops::spatialVertical(rows, bytes, settings);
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
