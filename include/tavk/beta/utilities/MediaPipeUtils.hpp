#pragma once

#include "tavk/utility/Export.hpp"
// MediaPipe palm detection: SSD anchors and the decoding of scores and regressions into
// rotated palm boxes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavk::beta::utilities::MediaPipeUtils {

/// Settings of the SSD anchor generator.
struct TAVK_API SSDAnchorOptions {
    std::int32_t numLayers = 0;  ///< carried only; the layer count is that of `strides`
    double minScale = 0.0;       ///< anchor scale of the first layer, relative to the input
    double maxScale = 0.0;       ///< anchor scale of the last layer
    std::int32_t inputSizeHeight = 0;  ///< the network input's height, pixels
    std::int32_t inputSizeWidth = 0;   ///< the network input's width, pixels
    double anchorOffsetX = 0.5;  ///< anchor centre inside its cell, in cells
    double anchorOffsetY = 0.5;  ///< as anchorOffsetX, vertically
    std::vector<std::int32_t> strides;          ///< one per layer, input pixels per cell
    std::vector<double> aspectRatios;           ///< the aspect ratios of each cell's anchors
    bool reduceBoxesInLowestLayer = false;      ///< three fixed anchors in the first layer instead
    double interpolatedScaleAspectRatio = 1.0;  ///< one extra anchor per layer when above 0
    bool fixedAnchorSize = true;                ///< every anchor 1 × 1
};

/// x centre, y centre, width, height relative to the input size.
using Anchor = std::array<double, 4>;

/// One entry per kept palm, best first: the rotated square (centre x, centre y, width, height,
/// normalised and clamped to [0, 1]), its score and its angle in whole degrees.
struct TAVK_API PalmDetections {
    std::vector<std::array<float, 4>> boxes;  ///< the rotated squares
    std::vector<float> scores;                ///< their scores, 0 to 1
    std::vector<float> angles;                ///< their rotation, whole degrees
    /// Candidates above the threshold left out because their regressions were not finite.
    std::uint64_t invalidBoxes = 0;
};

TAVK_API std::vector<Anchor> generateAnchors(const SSDAnchorOptions& options);

/// The hand-tracker preset (strides 8, 16, 16, 16; scales 0.1484375 to 0.75; fixed size).
TAVK_API std::vector<Anchor> generateHandtrackerAnchors(std::int32_t inputWidth, std::int32_t inputHeight);

/// Logistic scores strictly above the confidence threshold become candidates; each regression
/// row (18 values: box, then seven keypoints) is decoded against its anchor in units of `scale`
/// pixels and turned into a square rotated by the direction from keypoint 0 to keypoint 2;
/// overlaps are suppressed. Throws std::runtime_error when a candidate exists and the rows or
/// anchors do not match the scores (a scale that does not fit the network).
TAVK_API PalmDetections computeMediaPipePalmDetections(std::span<const float> boxes, std::span<const float> scores,
                                              const std::vector<Anchor>& anchors, float confidenceThreshold,
                                              float iouThreshold, std::int32_t maxDetections, std::int32_t scale);

}  // namespace tavk::beta::utilities::MediaPipeUtils
