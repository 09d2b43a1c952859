#pragma once

#include "tavk/utility/Export.hpp"
// Decoding keypoint networks: flat coordinate regressions and heat maps (channel-first HRNet,
// channel-last SuperAnimal), and building Keypoints messages with scores, names and edges.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/Keypoint.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta::utilities::KeypointsUtils {

/// Row-major coordinates, `dimension` (2 or 3) values per keypoint.
struct TAVK_API KeypointCoordinates {
    std::vector<float> coordinates;  ///< the values, keypoint after keypoint
    std::int64_t dimension = 0;      ///< values per keypoint
};

/// Heat-map keypoints: top-left corners of the peak cells, one score per keypoint.
struct TAVK_API HrnetKeypoints : KeypointCoordinates {
    std::vector<float> scores;  ///< one per keypoint, 0 to 1
};

/// Heat-map keypoints: centres of the peak cells on a square input, one score per keypoint.
struct TAVK_API SuperAnimalKeypoints : KeypointCoordinates {
    std::vector<float> scores;  ///< one per keypoint, 0 to 1 (NaN for an unusable channel)
};

/// `values` read as `numKeypoints` keypoints of 2 or 3 coordinates, each divided by
/// `scaleFactor` and clamped to [0, 1] (NaN stays NaN). Throws std::runtime_error.
TAVK_API KeypointCoordinates computeKeypoints(std::vector<float> values, std::int64_t numKeypoints, float scaleFactor);

/// Heat maps of shape (K, H, W), or (1, K, H, W): the first maximum of each channel (a NaN
/// wins outright), its score clamped to [0, 1]. Throws std::runtime_error.
TAVK_API HrnetKeypoints computeHrnetKeypoints(const std::vector<float>& values, const std::vector<std::uint64_t>& shape);

/// Heat maps of shape (1, H, W, K): the centre of each channel's peak cell on a square input of
/// side `inputSize`, normalised; the score is the peak clamped to [0, 1] (NaN stays NaN, so the
/// caller can drop such a keypoint). Throws std::runtime_error.
TAVK_API SuperAnimalKeypoints computeSuperAnimalKeypoints(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                                 float inputSize);

/// A Keypoints message: keypoints whose score is below `confidenceThreshold` are left out, the
/// edges touching them dropped and the others renumbered. Scores and threshold must lie in
/// [0, 1]; without scores every keypoint is kept with confidence -1. Throws std::runtime_error
/// (std::invalid_argument for a bad edge).
TAVK_API std::shared_ptr<Keypoints> createKeypointsMessage(const KeypointCoordinates& keypoints,
                                                  const std::optional<std::vector<float>>& scores,
                                                  const std::optional<float>& confidenceThreshold,
                                                  const std::vector<std::string>& labelNames,
                                                  const std::vector<KeypointEdge>& edges);

}  // namespace tavk::beta::utilities::KeypointsUtils
