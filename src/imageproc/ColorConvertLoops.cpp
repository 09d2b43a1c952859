#include "imageproc/ColorConvertLoops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core/utility.hpp>

namespace tavk::impl::color {
namespace {

inline std::uint8_t roundClamp(float v) {
    const float r = std::round(v);  // halves away from zero
    return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// Products of every byte value with the RGB -> YUV coefficients. Looking them up gives the very
// float products the formula computes, so sums and truncation stay bit for bit the same.
struct RgbToYuvTables {
    float r257[256], g504[256], b098[256], r148[256], g291[256], c439[256], g368[256], b071[256];
    RgbToYuvTables() {
        for (int i = 0; i < 256; ++i) {
            const float v = static_cast<float>(i);
            r257[i] = 0.257f * v;
            g504[i] = 0.504f * v;
            b098[i] = 0.098f * v;
            r148[i] = -0.148f * v;
            g291[i] = 0.291f * v;
            c439[i] = 0.439f * v;
            g368[i] = 0.368f * v;
            b071[i] = 0.071f * v;
        }
    }
};
const RgbToYuvTables kTables;

// Runs `body` over bands of rows on OpenCV's thread pool. Bands start at even rows, so the rows
// that share a chroma row stay in one band; every pixel is computed exactly as in one pass.
template <class Body>
void forRowBands(std::uint32_t height, Body&& body) {
    constexpr std::uint32_t bandRows = 64;
    const int bands = static_cast<int>((height + bandRows - 1) / bandRows);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        const std::uint32_t first = static_cast<std::uint32_t>(range.start) * bandRows;
        body(first, std::min(height, static_cast<std::uint32_t>(range.end) * bandRows));
    });
}

}  // namespace

void yuvToRgb(const std::uint8_t* src, const FrameSpecs& s, const ChannelLayout& out, ChromaLayout chroma) {
    // NV12 keeps U, V pairs in one plane: U at the even byte, V right after it.
    const bool pairs = chroma == ChromaLayout::NV12;
    forRowBands(s.height, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t row = first; row < last; ++row) {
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
    });
}

void rgbToYuv(const ConstChannelLayout& in, std::uint32_t width, std::uint32_t height, std::uint8_t* dst,
              const FrameSpecs& d, ChromaLayout chroma) {
    forRowBands(height, [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t row = first; row < last; ++row) {
            const std::uint8_t* rRow = in.channel[0] + std::size_t{row} * in.stride[0];
            const std::uint8_t* gRow = in.channel[1] + std::size_t{row} * in.stride[1];
            const std::uint8_t* bRow = in.channel[2] + std::size_t{row} * in.stride[2];
            std::uint8_t* yRow = dst + d.p1Offset + std::size_t{row} * d.p1Stride;
            const bool chromaRow = row % 2 == 0;
            std::uint8_t* uRow = dst + d.p2Offset + std::size_t{row / 2} * d.p2Stride;
            std::uint8_t* vRow = dst + d.p3Offset + std::size_t{row / 2} * d.p3Stride;
            // Luma of every pixel, then chroma of the top-left pixel of each 2x2 block: two tight
            // loops instead of one with a branch per pixel.
            const std::size_t step = in.step;
            const RgbToYuvTables& t = kTables;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t r = rRow[x * step], g = gRow[x * step], b = bRow[x * step];
                // ((0.257 R + 0.504 G) + 0.098 B) + 16, truncated toward zero: within 16..235.
                yRow[x] = static_cast<std::uint8_t>(static_cast<int>(((t.r257[r] + t.g504[g]) + t.b098[b]) + 16.0f));
            }
            if (!chromaRow) continue;
            for (std::uint32_t x = 0; x < width; x += 2) {
                const std::uint8_t r = rRow[x * step], g = gRow[x * step], b = bRow[x * step];
                const auto u =
                    static_cast<std::uint8_t>(static_cast<int>(((t.r148[r] - t.g291[g]) + t.c439[b]) + 128.0f));
                const auto v =
                    static_cast<std::uint8_t>(static_cast<int>(((t.c439[r] - t.g368[g]) - t.b071[b]) + 128.0f));
                if (chroma == ChromaLayout::NV12) {
                    uRow[x] = u;
                    uRow[x + 1] = v;
                } else {
                    uRow[x / 2] = u;
                    vRow[x / 2] = v;
                }
            }
        }
    });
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
