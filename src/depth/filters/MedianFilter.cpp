// Median filter through OpenCV: 0 is off, 1, 3 and 5 are the kernels it takes.
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "depth/filters/FilterKinds.hpp"

namespace tavk::impl {
namespace {

class MedianFilterWrapper : public DepthFilter {
public:
    explicit MedianFilterWrapper(filters::params::MedianFilter kernel) : kernel(kernel) {}

    void process(ImgFrame& frame) override {
        const int size = static_cast<int>(kernel);
        if (size == 0) return;
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error(UNSUPPORTED_FILTER_TYPE);
        // A negative odd size is "even" here too: -3 % 2 is -1.
        if (size % 2 != 1) throw std::runtime_error("Median filter size must be odd, got " + std::to_string(size));
        if (size > 5) throw std::runtime_error("Median filter size must be <= 5, got " + std::to_string(size));
        const auto rows = pixelRows(frame, bytes, "MedianFilter");
        if (rows.empty()) return;
        cv::Mat image(rows.height, rows.width, bytes == 1 ? CV_8UC1 : CV_16UC1, rows.data, rows.stride);
        cv::Mat filtered;
        cv::medianBlur(image, filtered, size);
        filtered.copyTo(image);
    }

    void setParams(const FilterParams& params) override {
        kernel = paramsOfKind<filters::params::MedianFilter>(params, "MedianFilterParams");
    }

    std::string toString() const override { return "MedianFilter(" + std::to_string(static_cast<int>(kernel)) + ")"; }

private:
    filters::params::MedianFilter kernel;
};

}  // namespace

std::unique_ptr<DepthFilter> makeMedianFilter(filters::params::MedianFilter params) {
    return std::make_unique<MedianFilterWrapper>(params);
}

}  // namespace tavk::impl
