/*
 * Turns distance and reflectivity images into the bytes of a raw sensor frame, and such bytes back
 * into phase, amplitude and ambient images. The two directions share no state, only the header
 * offsets and row arithmetic, so a layout change has to be made in both.
 */
#include "nodes/camera/ToFRaw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavk::emulator::tofraw {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Above the largest amplitude, 6000 at reflectivity 1, so samples stay within 2000..14000 and the
// clamp does not distort them.
constexpr double kAmbient = 8000.0;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint32_t get16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

}  // namespace

std::vector<std::uint8_t> encode(const cv::Mat& radial, const cv::Mat& reflectivity) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 0);
    std::memcpy(frame.data(), "VTOF", 4);
    put16(&frame[4], 1);
    put16(&frame[6], kWidth);
    put16(&frame[8], kHeight);
    const auto hz = static_cast<std::uint32_t>(kModulationHz);
    // The frequency goes low half first: 20000000 is 0x01312D00, stored as 0x2D00 then 0x0131.
    put16(&frame[10], hz & 0xFFFF);
    put16(&frame[12], hz >> 16);
    put16(&frame[14], kSubframes);
    for (int v = 0; v < kHeight; ++v) {
        for (int u = 0; u < kWidth; ++u) {
            const double r = radial.at<double>(v, u);
            const bool seen = std::isfinite(r) && r > 0;
            const double a = seen ? 1000.0 + 5000.0 * reflectivity.at<double>(v, u) : 0.0;
            // Phase repeats every c / (2 f), about 7.49 m, so a surface at 9 m decodes like one at
            // about 1.51 m.
            const double phi = seen ? 4.0 * kPi * kModulationHz * r / kSpeedOfLight : 0.0;
            for (int k = 0; k < kSubframes; ++k) {
                const double sample = k < 4 ? kAmbient + a * std::cos(phi - k * kPi / 2.0) : kAmbient;
                const auto value = static_cast<std::uint32_t>(std::lround(std::clamp(sample, 0.0, 65535.0)));
                const std::size_t row = 1 + static_cast<std::size_t>(k) * kHeight + static_cast<std::size_t>(v);
                put16(&frame[row * kFrameWidth + static_cast<std::size_t>(u) * 2], value);
            }
        }
    }
    return frame;
}

Decoded decode(const std::uint8_t* data, std::size_t size) {
    // The size test comes first so that a short buffer is rejected before its header is read.
    if (size < static_cast<std::size_t>(kFrameWidth) * kFrameHeight || std::memcmp(data, "VTOF", 4) != 0 ||
        get16(data + 4) != 1) {
        throw std::runtime_error("Not a raw frame of the emulated ToF sensor");
    }
    Decoded out;
    out.width = static_cast<int>(get16(data + 6));
    out.height = static_cast<int>(get16(data + 8));
    out.modulationHz = static_cast<double>(get16(data + 10) | (get16(data + 12) << 16));
    // The header's own size drives the reads below, so it must fit the frame: at most 672 samples
    // wide and 1448 lines high.
    if (out.width * 2 > static_cast<int>(kFrameWidth) || 1 + kSubframes * out.height > static_cast<int>(kFrameHeight) ||
        get16(data + 14) != kSubframes) {
        throw std::runtime_error("Raw ToF frame header out of range");
    }
    out.phase.create(out.height, out.width, CV_64F);
    out.amplitude.create(out.height, out.width, CV_64F);
    out.ambient.create(out.height, out.width, CV_64F);
    for (int v = 0; v < out.height; ++v) {
        for (int u = 0; u < out.width; ++u) {
            double c[kSubframes];
            for (int k = 0; k < kSubframes; ++k) {
                const std::size_t row = 1 + static_cast<std::size_t>(k) * out.height + static_cast<std::size_t>(v);
                c[k] = get16(data + row * kFrameWidth + static_cast<std::size_t>(u) * 2);
            }
            // Opposite steps cancel the ambient level, leaving 2A cos(phi) and 2A sin(phi).
            // Samples 8000, 5000, 8000, 11000 give i = 0, q = -6000: amplitude 3000, and a phase
            // of -pi/2 that is shifted to 3 pi/2.
            const double i = c[0] - c[2], q = c[1] - c[3];
            double phi = std::atan2(q, i);
            if (phi < 0) phi += 2 * kPi;
            out.phase.at<double>(v, u) = phi;
            out.amplitude.at<double>(v, u) = std::sqrt(i * i + q * q) / 2.0;
            out.ambient.at<double>(v, u) = c[4];
        }
    }
    return out;
}

}  // namespace tavk::emulator::tofraw
