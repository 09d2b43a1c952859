#pragma once

#include "tavk/utility/Export.hpp"
// Decoding the outputs of an SCRFD face detector: per feature stride a score map, four box
// distances and ten landmark distances, measured from a grid of anchor centres.

#include <array>
#include <cstdint>
#include <vector>

namespace tavk::beta::utilities::SCRFDUtils {

/// (x, y) in input pixels.
using AnchorCenter = std::array<float, 2>;
/// Five (x, y) landmarks of one face.
using FaceLandmarks = std::array<std::array<float, 2>, 5>;

/// One entry per face, best first; boxes (centre x, centre y, width, height) and landmarks
/// normalised to the input size and clamped to [0, 1].
struct TAVK_API ScrfdDetections {
    std::vector<std::array<float, 4>> boxes;  ///< the face boxes
    std::vector<float> scores;                ///< their scores, 0 to 1
    std::vector<FaceLandmarks> keypoints;     ///< their five landmarks
    /// Faces above the threshold left out because a regression was NaN or the box's corners
    /// were out of order; one bad output does not cost the others.
    std::uint64_t invalidBoxes = 0;
};

/// Centres of the stride's grid (height / stride rows by width / stride columns, whole-number
/// division), row by row, each repeated once per anchor (once for fewer than 2). Throws
/// std::runtime_error "Feature stride must be positive, got {}.".
TAVK_API std::vector<AnchorCenter> computeAnchorCenters(std::int64_t stride, std::uint32_t inputWidth,
                                               std::uint32_t inputHeight, std::int64_t numAnchors);

/// Boxes (x1, y1, x2, y2) from four distances (left, top, right, bottom) per centre.
TAVK_API std::vector<std::array<float, 4>> distance2Bbox(const std::vector<AnchorCenter>& centers,
                                                const std::vector<float>& distances);

/// Points from `valuesPerAnchor` distances per centre, as (x, y) pairs added to the centre.
TAVK_API std::vector<float> distance2Kps(const std::vector<AnchorCenter>& centers, const std::vector<float>& distances,
                                std::uint64_t valuesPerAnchor);

/// Greedy suppression over (x1, y1, x2, y2, score) candidates in pixels with inclusive edges:
/// indices kept, best first.
TAVK_API std::vector<std::int64_t> nms(const std::vector<std::array<float, 5>>& candidates, float iouThreshold);

/// The whole decoding: scores at or above the confidence threshold, distances scaled by their
/// stride, overlaps suppressed, at most `maxDetections` faces. The per-stride lists hold N
/// scores, 4 × N box and 10 × N landmark distances and N anchor centres. Throws std::runtime_error.
TAVK_API ScrfdDetections computeScrfdDetections(const std::vector<std::vector<float>>& bboxDistances,
                                       const std::vector<std::vector<float>>& scores,
                                       const std::vector<std::vector<float>>& kpsDistances,
                                       const std::vector<std::int64_t>& strides, std::uint32_t inputWidth,
                                       std::uint32_t inputHeight, float confidenceThreshold, float iouThreshold,
                                       std::int32_t maxDetections,
                                       const std::vector<std::vector<AnchorCenter>>& anchorCenters);

}  // namespace tavk::beta::utilities::SCRFDUtils
