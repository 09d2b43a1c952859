/*
 * Renders one marker of the table as a square grey image with the marker centred. Each pixel is
 * split into supersample x supersample points, each point is tested against the black pattern in
 * units of the marker radius, and the share of white points becomes the grey level. Requests are
 * checked before the buffer is allocated.
 */
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "markers/RingMarkerTable.hpp"
#include "vrnf/Markers.hpp"

namespace vrnf {

namespace {
// A side of 32768 is a 1 GiB image; beyond it, or beyond 64 x 64 sub-samples per pixel, a
// request is a mistake rather than a marker to print.
constexpr int64_t maxSide = 32768;
constexpr int maxSupersample = 64;
}  // namespace

ImageData drawNorvaneMarker(int id, double radiusPx, bool wideMargin, int supersample) {
    const RingMarkerRow* row = findRingMarkerRow(id);
    if(row == nullptr) throw std::out_of_range("Unknown Norvane Marker id " + std::to_string(id));
    // An infinite radius would pass "> 0" and reach an integer conversion of infinity.
    if(!(radiusPx > 0) || !std::isfinite(radiusPx) || supersample < 1) {
        throw std::invalid_argument("drawNorvaneMarker: radiusPx must be positive and supersample >= 1");
    }
    // The side is rounded up to whole pixels: radius 50.3 without the wide margin gives 138.828,
    // hence 139.
    const double sideExact = std::ceil(radiusPx * (wideMargin ? 1.6 : 1.38) * 2.0);
    // Compared as a double, before the cast, because converting an out-of-range double to an
    // integer is undefined.
    if(sideExact > static_cast<double>(maxSide) || supersample > maxSupersample) {
        throw std::invalid_argument("drawNorvaneMarker: image side or supersample too large");
    }
    const int64_t side = static_cast<int64_t>(sideExact);
    const int64_t n = supersample;

    ImageData image;
    image.data.assign(static_cast<std::size_t>(side * side), 0);
    image.width = static_cast<uint32_t>(side);
    image.height = static_cast<uint32_t>(side);
    image.format = ImageFormat::GRAY;

    const double half = static_cast<double>(side) / 2.0;
    const double samples = static_cast<double>(n * n);
    for(int64_t j = 0; j < side; ++j) {
        for(int64_t i = 0; i < side; ++i) {
            int64_t white = 0;
            for(int64_t a = 0; a < n; ++a) {
                // Samples sit at the centres of their sub-cells, relative to the image centre.
                // With side 4 and n = 2 the first pixel is sampled at -1.75 and -1.25.
                const double y = (static_cast<double>(j * n + a) + 0.5) / static_cast<double>(n) - half;
                for(int64_t b = 0; b < n; ++b) {
                    const double x = (static_cast<double>(i * n + b) + 0.5) / static_cast<double>(n) - half;
                    if(!ringMarkerIsBlack(*row, x / radiusPx, y / radiusPx)) ++white;
                }
            }
            // The added 0.5 makes the cast below round: 2 white samples of 4 give 128. A fully
            // white pixel reaches 255.5 and is clamped to 255.
            double value = 255.0 * static_cast<double>(white) / samples + 0.5;
            value = value < 0.0 ? 0.0 : (value > 255.0 ? 255.0 : value);
            image.data[static_cast<std::size_t>(j * side + i)] = static_cast<uint8_t>(value);
        }
    }
    return image;
}

}  // namespace vrnf
