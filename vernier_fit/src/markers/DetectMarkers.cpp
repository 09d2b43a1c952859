/*
 * Checks an incoming image, turns it into a grey view and hands that to the detector selected by
 * the marker type. Bad input and unknown types come back as error results with their own codes,
 * whereas an exception from a detector passes through.
 */
#include <opencv2/imgproc.hpp>

#include "core/math/Utils.hpp"
#include "markers/ArucoMarkers.hpp"
#include "markers/RingDetector.hpp"
#include "vrnf/Markers.hpp"

namespace vrnf {

namespace {
constexpr uint32_t invalidImage = 0xEE000;
constexpr uint32_t unsupportedType = 0xEE001;

// The numeric value of the format serves as the number of bytes per pixel. The product is taken in
// 64 bits, so large 32-bit sides cannot wrap round and match a short buffer.
bool validImage(const ImageData& image) {
    if(image.data.empty() || image.width == 0 || image.height == 0) return false;
    if(image.format != ImageFormat::GRAY && image.format != ImageFormat::BGR) return false;
    const uint64_t channels = static_cast<uint64_t>(image.format);
    return image.data.size() == uint64_t{image.width} * channels * uint64_t{image.height};
}
}  // namespace

Result<std::vector<MarkerDetection>> detectMarkers(const ImageData& image, const MarkerSpec& spec) {
    using Detections = Result<std::vector<MarkerDetection>>;
    if(!validImage(image)) return Detections::error(invalidImage);
    // Detection only reads the pixels: a grey image is used in place, a colour one converted once.
    const cv::Mat grey = globalUtils().toGrayscale(globalUtils().imageDataView(image));
    switch(spec.type) {
        case MarkerType::ARUCO: return Detections::ok(detectArucoMarkers(grey, spec.dictionary));
        case MarkerType::NORVANE: return Detections::ok(detectRingMarkers(grey, spec.minRadiusPx));
        default: return Detections::error(unsupportedType);
    }
}

}  // namespace vrnf
