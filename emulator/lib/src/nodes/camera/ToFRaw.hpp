#pragma once
// The raw frame of the emulated time-of-flight sensor, a layout of our own (the device's is not
// ours to copy). One RAW8 frame of 1344 x 7244 bytes:
//   row 0      header, little endian: "VTOF", u16 version (1), u16 width (640), u16 height (480),
//              u32 modulation frequency in Hz (20 MHz), u16 number of sub-frames (5)
//   rows 1...  five sub-frames of `height` rows; row r of sub-frame k is frame row 1 + k * height + r
//              and holds `width` u16 samples (little endian) followed by zero bytes
//   rest       blank
// Sub-frames 0 to 3 are the correlation samples C_k = B + A cos(phi - k pi / 2) of the four
// phase steps, sub-frame 4 the ambient level B; phi = 4 pi f r / c for the radial distance r.
// A pixel that sees nothing has A = 0.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tavk::emulator::tofraw {

constexpr std::uint32_t kFrameWidth = 1344;
constexpr std::uint32_t kFrameHeight = 7244;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kModulationHz = 20e6;
constexpr double kSpeedOfLight = 299792458.0;
constexpr int kSubframes = 5;

/// Encodes radial distances (metres, CV_64F, NaN or <= 0 for none) and reflectivity (0..1,
/// CV_64F), both kHeight x kWidth.
std::vector<std::uint8_t> encode(const cv::Mat& radialMetres, const cv::Mat& reflectivity);

struct Decoded {
    cv::Mat phase;      // radians in [0, 2 pi), CV_64F
    cv::Mat amplitude;  // CV_64F
    cv::Mat ambient;    // CV_64F
    double modulationHz = kModulationHz;
    int width = 0;
    int height = 0;
};
/// Throws std::runtime_error for a frame that is not in this layout.
Decoded decode(const std::uint8_t* data, std::size_t size);

}  // namespace tavk::emulator::tofraw
