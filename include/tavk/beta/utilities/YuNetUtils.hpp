#pragma once

#include "tavk/utility/Export.hpp"
// Decoding the outputs of a prior-box YuNet face detector: boxes, scores and five landmarks.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavk::beta::utilities::YuNetUtils {

/// Five (x, y) landmarks of one face.
using FaceLandmarks = std::array<std::array<float, 2>, 5>;

/// One entry per kept face, best first. Boxes are (centre x, centre y, width, height) and
/// landmarks (x, y), normalised to the input size and clamped to [0, 1].
struct TAVK_API YuNetDetections {
    std::vector<std::array<float, 4>> boxes;  ///< the face boxes
    std::vector<float> scores;                ///< their scores, 0 to 1
    std::vector<FaceLandmarks> keypoints;     ///< their five landmarks
    /// Candidates above the threshold whose box was not finite (NaN or overflowing
    /// regressions); they are left out rather than reported with a NaN box.
    std::uint64_t invalidBoxes = 0;
};

/// The prior boxes (centre x, centre y, width, height, normalised) of an input size: four
/// levels with steps 8, 16, 32, 64. Throws std::runtime_error "Input size must be greater than 0.".
TAVK_API std::vector<std::array<float, 4>> generateAnchors(std::uint32_t inputWidth, std::uint32_t inputHeight);

/// Scores every prior (sqrt of the clamped IoU value times the face class value), keeps those
/// strictly above the confidence threshold, decodes boxes and landmarks with the variances 0.1
/// and 0.2 and suppresses overlaps. `loc` holds 14 values per prior, `conf` 2 and `iou` 1.
/// Throws std::runtime_error when the sizes do not agree.
TAVK_API YuNetDetections computeYuNetDetections(std::span<const float> loc, std::span<const float> conf,
                                       std::span<const float> iou, const std::vector<std::array<float, 4>>& anchors,
                                       std::uint32_t inputWidth, std::uint32_t inputHeight, float confidenceThreshold,
                                       float iouThreshold, std::int32_t maxDetections);

}  // namespace tavk::beta::utilities::YuNetUtils
