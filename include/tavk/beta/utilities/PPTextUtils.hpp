#pragma once

#include "tavk/utility/Export.hpp"
// Decoding PaddlePaddle (PP-OCR) text-detection networks: the probability map is thresholded,
// dilated and traced; the largest regions become rotated boxes scored by their mean probability.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavk::beta::utilities::PPTextUtils {

/// Boxes as (centre x, centre y, width, height) over the map size, clamped to [0, 1]; angles
/// in whole degrees from the top-left to the top-right corner (y down); mean probabilities.
struct TAVK_API PPTextDetections {
    std::vector<std::array<float, 4>> boxes;  ///< the text boxes
    std::vector<float> angles;                ///< their angles
    std::vector<float> scores;                ///< their mean probabilities
};

using Corner = std::array<float, 2>;

/// The minimum-area rectangle of a contour with its corners named.
struct TAVK_API OrderedBox {
    float centerX = 0.0f;  ///< centre x, map pixels
    float centerY = 0.0f;  ///< centre y, map pixels
    float width = 0.0f;    ///< the side from topLeft to topRight
    float height = 0.0f;   ///< the side from topRight to bottomRight
    float angle = 0.0f;    ///< rotation in degrees
    Corner topLeft{};      ///< the corner named
    Corner topRight{};     ///< the corner named
    Corner bottomRight{};  ///< the corner named
    Corner bottomLeft{};   ///< the corner named
};

/// `values` over `shape` (1, 1, H, W) or (1, H, W, 1). A region whose rectangle has a side of
/// zero length is skipped with a warning rather than failing the call. Throws std::runtime_error
/// for a wrong shape or value count.
TAVK_API PPTextDetections parsePaddleDetectionOutputs(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                             float maskThreshold, float confidenceThreshold, int maxDetections);

/// Throws std::runtime_error when the rectangle's corners cannot be told apart (a side of zero length).
TAVK_API OrderedBox computeOrderedBox(const std::vector<std::array<int, 2>>& contour);

/// Mean of the H × W map `map` inside the quadrilateral shrunk by two pixels.
TAVK_API double computeBoxScore(std::span<const float> map, std::uint32_t height, std::uint32_t width, Corner topLeft,
                       Corner topRight, Corner bottomRight, Corner bottomLeft);

/// NumPy's float32 sum: blocks of eight partial sums, split in halves above 128 values.
TAVK_API float pairwiseSum(const float* values, std::size_t count);

}  // namespace tavk::beta::utilities::PPTextUtils
