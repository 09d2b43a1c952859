#pragma once

#include "utility/InternalApi.hpp"
// Operations on a one-byte-per-pixel label map (row by row, no padding; 255 = no label), shared
// by SegmentationMask and the detection messages. Every function stays inside `bytes`, even when
// width × height claims more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavk/common/Point2f.hpp"

namespace tavk {
class ImgFrame;
}

namespace tavk::detail {

inline constexpr std::uint8_t BACKGROUND_LABEL = 255;

/// True when `size` == width × height (false when the product overflows).
inline bool sizeMatches(std::uint64_t size, std::uint64_t width, std::uint64_t height) {
    std::uint64_t product = 0;
    return !__builtin_mul_overflow(width, height, &product) && product == size;
}

/// 1 where the byte equals `index`, 0 elsewhere.
std::vector<std::uint8_t> maskByIndex(std::span<const std::uint8_t> bytes, std::uint8_t index);

/// Distinct values present except 255, ascending.
std::vector<std::uint8_t> uniqueIndices(std::span<const std::uint8_t> bytes);

std::uint64_t countEqual(std::span<const std::uint8_t> bytes, std::uint8_t index);

/// Mean column and row of the pixels equal to `index`, divided by width and height (normalized).
/// Sums are 64-bit: a 3840 × 2160 single-label mask sums past 2^32.
std::optional<Point2f> centroid(std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
                                std::uint8_t index);

/// width × height bytes taken from rows `stride` bytes apart (padding dropped).
std::vector<std::uint8_t> packRows(std::span<const std::uint8_t> data, std::size_t width, std::size_t height,
                                   std::size_t stride);

/// The label bytes of a GRAY8 frame, width × height, row padding (stride > width) dropped.
/// Throws std::runtime_error for another type or too little data.
std::vector<std::uint8_t> frameMaskBytes(const ImgFrame& frame);

/// "Segmentation mask data size does not match the expected size, required {}, actual {}."
[[noreturn]] TAVK_INTERNAL_API void throwMaskSizeMismatch(std::uint64_t required, std::uint64_t actual);

}  // namespace tavk::detail
