// Speckle filter through OpenCV: blobs of at most speckleRange pixels whose values differ from
// their surroundings by more than differenceThreshold become 0. RAW16 goes as signed 16-bit,
// the type cv::filterSpeckles takes.
#include <algorithm>
#include <climits>

#include <opencv2/calib3d.hpp>

#include "depth/filters/FilterKinds.hpp"

namespace tavk::impl {
namespace {

int asInt(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

class SpeckleFilterWrapper : public DepthFilter {
public:
    explicit SpeckleFilterWrapper(const filters::params::SpeckleFilter& params) : params(params) {}

    void process(ImgFrame& frame) override {
        if (!params.enable) return;
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error(UNSUPPORTED_FILTER_TYPE);
        const auto rows = pixelRows(frame, bytes, "SpeckleFilter");
        if (rows.empty()) return;
        cv::Mat image(rows.height, rows.width, bytes == 1 ? CV_8UC1 : CV_16SC1, rows.data, rows.stride);
        cv::filterSpeckles(image, 0, asInt(params.speckleRange), asInt(params.differenceThreshold));
    }

    void setParams(const FilterParams& next) override {
        params = paramsOfKind<filters::params::SpeckleFilter>(next, "SpeckleFilterParams");
    }

    std::string toString() const override { return describeFilter("SpeckleFilter", params); }

private:
    filters::params::SpeckleFilter params;
};

}  // namespace

std::unique_ptr<DepthFilter> makeSpeckleFilter(const filters::params::SpeckleFilter& params) {
    return std::make_unique<SpeckleFilterWrapper>(params);
}

}  // namespace tavk::impl
