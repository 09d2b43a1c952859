#pragma once

#include "tavk/utility/Export.hpp"
// Small mask helpers of the parsers: the logistic function, box cropping, nearest-neighbour
// resizing and RF-DETR instance masks. Masks are row-major lists of height rows of width values.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavk::beta::utilities::MaskUtils {

/// 1 / (1 + e^-x), computed without overflow for either sign.
TAVK_API float sigmoid(float x);

/// Zeroes (multiplies by 0) every value outside the box (centre x, centre y, width, height in
/// mask pixels). Throws std::runtime_error when the mask is not height × width values.
TAVK_API void cropMask(std::vector<float>& mask, std::uint64_t height, std::uint64_t width, const std::array<double, 4>& box);

/// Nearest-neighbour resize to targetHeight × targetWidth values.
TAVK_API std::vector<std::uint8_t> resizeNearest(const std::vector<std::uint8_t>& mask, std::uint64_t sourceHeight,
                                        std::uint64_t sourceWidth, std::uint64_t targetHeight,
                                        std::uint64_t targetWidth);
TAVK_API std::vector<float> resizeNearest(const std::vector<float>& mask, std::uint64_t sourceHeight, std::uint64_t sourceWidth,
                                 std::uint64_t targetHeight, std::uint64_t targetWidth);

/// One instance mask: logistic of the logits, cropped to the box (normalised centre and size),
/// 1 where above the threshold, resized to the output size.
TAVK_API std::vector<std::uint8_t> processSingleMaskRfdetr(std::span<const float> logits, std::uint64_t maskHeight,
                                                  std::uint64_t maskWidth, float threshold,
                                                  const std::array<float, 4>& box, std::uint64_t outputHeight,
                                                  std::uint64_t outputWidth);

}  // namespace tavk::beta::utilities::MaskUtils
