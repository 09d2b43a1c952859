#include "imageproc/ColorConvertLoops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavk::impl::color {
namespace {

inline std::uint8_t roundClamp(float v) {
    const float r = std::round(v);  // halves away from zero
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

void yuvToRgb(const std::uint8_t* src, const FrameSpecs& s, const ChannelLayout& out, ChromaLayout chroma) {
    // NV12 keeps U, V pairs in one plane: U at the even byte, V right after it.
    const bool pairs = chroma == ChromaLayout::NV12;
    for (std::uint32_t row = 0; row < s.height; ++row) {
        const std::uint8_t* yRow = src + s.p1Offset + std::size_t{row} * s.p1Stride;
        const std::uint8_t* uRow = src + s.p2Offset + std::size_t{row / 2} * s.p2Stride;
        const std::uint8_t* vRow = pairs ? uRow + 1 : src + s.p3Offset + std::size_t{row / 2} * s.p3Stride;
        const std::uint32_t chromaStep = pairs ? 2 : 1;
        std::uint8_t* r = out.channel[0] + std::size_t{row} * out.stride[0];
        std::uint8_t* g = out.channel[1] + std::size_t{row} * out.stride[1];
        std::uint8_t* b = out.channel[2] + std::size_t{row} * out.stride[2];
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const float y = static_cast<float>(static_cast<int>(yRow[x]) - 16) * 1.164f;
            const float u = static_cast<float>(static_cast<int>(uRow[x / 2 * chromaStep]) - 128);
            const float v = static_cast<float>(static_cast<int>(vRow[x / 2 * chromaStep]) - 128);
            const std::size_t at = std::size_t{x} * out.step;
            r[at] = roundClamp(v * 1.596f + y);
            g[at] = roundClamp((y - u * 0.392f) - v * 0.813f);
            b[at] = roundClamp(u * 2.017f + y);
        }
    }
}

void rgbToYuv(const ConstChannelLayout& in, std::uint32_t width, std::uint32_t height, std::uint8_t* dst,
              const FrameSpecs& d, ChromaLayout chroma) {
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* rRow = in.channel[0] + std::size_t{row} * in.stride[0];
        const std::uint8_t* gRow = in.channel[1] + std::size_t{row} * in.stride[1];
        const std::uint8_t* bRow = in.channel[2] + std::size_t{row} * in.stride[2];
        std::uint8_t* yRow = dst + d.p1Offset + std::size_t{row} * d.p1Stride;
        const bool chromaRow = row % 2 == 0;
        std::uint8_t* uRow = dst + d.p2Offset + std::size_t{row / 2} * d.p2Stride;
        std::uint8_t* vRow = dst + d.p3Offset + std::size_t{row / 2} * d.p3Stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t{x} * in.step;
            const float r = rRow[at], g = gRow[at], b = bRow[at];
            // Truncation toward zero, in this grouping: the results stay within 16..240.
            yRow[x] = static_cast<std::uint8_t>(static_cast<int>(((0.257f * r + 0.504f * g) + 0.098f * b) + 16.0f));
            if (!chromaRow || x % 2 != 0) continue;
            const auto u = static_cast<std::uint8_t>(static_cast<int>(((-0.148f * r - 0.291f * g) + 0.439f * b) + 128.0f));
            const auto v = static_cast<std::uint8_t>(static_cast<int>(((0.439f * r - 0.368f * g) - 0.071f * b) + 128.0f));
            if (chroma == ChromaLayout::NV12) {
                uRow[x] = u;
                uRow[x + 1] = v;
            } else {
                uRow[x / 2] = u;
                vRow[x / 2] = v;
            }
        }
    }
}

void copyPlane(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
               std::size_t rowBytes, std::size_t rows) {
    if (rowBytes == srcStride && rowBytes == dstStride) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, rowBytes);
}

}  // namespace tavk::impl::color
