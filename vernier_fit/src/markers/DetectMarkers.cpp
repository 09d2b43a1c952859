#include <limits>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/Utils.hpp"
#include "markers/ArucoMarkers.hpp"
#include "markers/RingDetector.hpp"
#include "vrnf/Markers.hpp"

namespace vrnf {

namespace {
constexpr uint32_t invalidImage = 0xEE000;
constexpr uint32_t unsupportedType = 0xEE001;

bool validImage(const ImageData& image) {
    if(image.data.empty() || image.width == 0 || image.height == 0) return false;
    if(image.format != ImageFormat::GRAY && image.format != ImageFormat::BGR) return false;
    const uint64_t channels = static_cast<uint64_t>(image.format);
    return image.data.size() == uint64_t{image.width} * channels * uint64_t{image.height};
}

// Detection only reads the pixels: a grey image is used in place, a colour one converted once.
cv::Mat greyView(const ImageData& image) {
    constexpr uint32_t largest = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if(image.width > largest || image.height > largest)
        throw std::runtime_error("ImageData size does not match width, height, and channels");
    const int type = image.format == ImageFormat::GRAY ? CV_8UC1 : CV_8UC3;
    const cv::Mat view(static_cast<int>(image.height), static_cast<int>(image.width), type,
                       const_cast<uint8_t*>(image.data.data()));
    return globalUtils().toGrayscale(view);
}
}  // namespace

Result<std::vector<MarkerDetection>> detectMarkers(const ImageData& image, const MarkerSpec& spec) {
    using Detections = Result<std::vector<MarkerDetection>>;
    if(!validImage(image)) return Detections::error(invalidImage);
    const cv::Mat grey = greyView(image);
    switch(spec.type) {
        case MarkerType::ARUCO: return Detections::ok(detectArucoMarkers(grey, spec.dictionary));
        case MarkerType::NORVANE: return Detections::ok(detectRingMarkers(grey, spec.minRadiusPx));
        default: return Detections::error(unsupportedType);
    }
}

}  // namespace vrnf
