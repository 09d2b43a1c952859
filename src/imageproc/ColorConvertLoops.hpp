#pragma once
// Per-pixel conversions between YUV and RGB with the limited-range BT.601 coefficients in single
// precision, and row-wise plane copies that honour both strides.

#include <cstddef>
#include <cstdint>

#include "imageproc/FrameSpecs.hpp"

namespace tavk::impl::color {

/// Where the three colour channels of a destination or source lie: each channel has its own
/// start and row stride, and pixels `step` bytes apart (3 interleaved, 1 planar).
struct ChannelLayout {
    std::uint8_t* channel[3];  // R, G, B
    std::size_t stride[3];
    std::size_t step;
};
struct ConstChannelLayout {
    const std::uint8_t* channel[3];  // R, G, B
    std::size_t stride[3];
    std::size_t step;
};

enum class ChromaLayout { NV12, YUV420p };

/// YUV420p or NV12 (planes of `specs` within `src`) to R, G, B.
void yuvToRgb(const std::uint8_t* src, const FrameSpecs& specs, const ChannelLayout& out, ChromaLayout chroma);
/// R, G, B to Y and point-sampled chroma (the top-left pixel of each 2x2 block).
void rgbToYuv(const ConstChannelLayout& in, std::uint32_t width, std::uint32_t height, std::uint8_t* dst,
              const FrameSpecs& dstSpecs, ChromaLayout chroma);

/// Copies `rows` rows of `rowBytes` bytes between two strided planes.
void copyPlane(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
               std::size_t rowBytes, std::size_t rows);

}  // namespace tavk::impl::color
