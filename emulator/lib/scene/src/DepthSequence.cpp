/*
 * Computes each depth and amplitude pixel from the frame index and its coordinates alone, with no
 * state carried between frames. The box edge follows from the index, and an integer hash supplies
 * noise, holes and speckles. Later effects override earlier ones within a pixel.
 */
#include "tavk/emulator/scene/DepthSequence.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavk::emulator::scene {
namespace {

// A fixed integer hash: the same noise everywhere, unlike the standard library's engines.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Unsigned arithmetic wraps by definition, so the result is the same everywhere; a different
    // multiplier per input keeps swapped coordinates from hashing alike by symmetry.
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

}  // namespace

int depthSequenceEdge(std::uint32_t index, int width) {
    // At width 640 the edge starts at 160, moves 4 pixels a frame and is back at 160 in frame 80.
    const int span = std::max(1, width / 2);
    return width / 4 + static_cast<int>((index * 4u) % static_cast<std::uint32_t>(span));
}

DepthAmplitude depthSequenceFrame(std::uint32_t index, int width, int height) {
    if (width < 16 || height < 16) throw std::invalid_argument("depth sequence frames are at least 16 x 16");
    DepthAmplitude frame{cv::Mat(height, width, CV_16UC1), cv::Mat(height, width, CV_16UC1)};
    const int edge = depthSequenceEdge(index, width);
    const int boxRight = std::min(width - 1, edge + width / 4);
    const int boxTop = height / 4, boxBottom = height * 3 / 4;
    const cv::Point darkCentre(width / 8, height / 2);
    const int darkRadius = std::max(2, height / 16);
    for (int y = 0; y < height; ++y) {
        auto* depth = frame.depth.ptr<std::uint16_t>(y);
        auto* amplitude = frame.amplitude.ptr<std::uint16_t>(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t h = mix(index, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            const bool inBox = x >= edge && x <= boxRight && y >= boxTop && y <= boxBottom;
            double mm = inBox ? 800.0 : 1500.0 + 1500.0 * y / height;
            // The remainder is cast to int first, since subtracting 8 from a small unsigned value
            // would wrap.
            mm += static_cast<int>(h % 17) - 8;  // +-8 mm of noise
            // Signal falls with the square of distance: about 625 at 800 mm, 100 at 2000 mm.
            double signal = 4.0e8 / (mm * mm) + static_cast<int>((h >> 8) % 41) - 20;
            const int dx = x - darkCentre.x, dy = y - darkCentre.y;
            const bool dark = dx * dx + dy * dy <= darkRadius * darkRadius;
            const bool hole = (h >> 16) % 50 == 0;  // about 2 %
            // Speckles: 2 x 2 blocks of far values, in other places each frame.
            const std::uint32_t cell = mix(index, static_cast<std::uint32_t>(x / 2), static_cast<std::uint32_t>(y / 2) + 7777u);
            const bool speckle = cell % 400 == 0;
            // Dark and hole win over speckle; a dark pixel keeps amplitude 3, a plain hole gets 0.
            if (dark || hole) {
                mm = 0.0;
                signal = dark ? 3.0 : 0.0;
            } else if (speckle) {
                // The high bits are used because cell is a multiple of 400 here, so cell % 1000
                // could give just five values.
                mm = 6000.0 + (cell >> 20) % 1000;
                signal = 30.0;
            }
            depth[x] = static_cast<std::uint16_t>(std::clamp(mm, 0.0, 65535.0));
            amplitude[x] = static_cast<std::uint16_t>(std::clamp(signal, 0.0, 65535.0));
        }
    }
    return frame;
}

}  // namespace tavk::emulator::scene
