#pragma once

#include "tavk/utility/Export.hpp"
// XFeat feature networks: keypoints with scores and descriptors from the three outputs
// (dense descriptors, 8 × 8 keypoint logits, reliability), mutual nearest-neighbour matching of
// two frames, and the TrackedFeatures message of the matches.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"

namespace tavk::beta::utilities::XFeatUtils {

/// Values row-major in NCHW order, dequantised.
struct TAVK_API XFeatTensor {
    std::vector<float> values;         ///< the values
    std::vector<std::uint64_t> shape;  ///< (N, C, H, W)
};

/// The three outputs of an XFeat network.
struct TAVK_API XFeatTensors {
    XFeatTensor feats;      ///< the descriptor map
    XFeatTensor keypoints;  ///< the keypoint logits
    XFeatTensor heatmaps;   ///< the reliability map
};

/// Keypoints found in one image, with their descriptors.
struct TAVK_API XFeatResult {
    /// Best score first, in the caller's output pixels.
    std::vector<std::pair<float, float>> keypoints;
    std::vector<float> scores;  ///< one per keypoint
    /// descriptorSize unit-length values per keypoint.
    std::vector<double> descriptors;
    std::uint64_t descriptorSize = 0;  ///< values per descriptor
};

/// Pairs of matched keypoints: the n-th reference point matches the n-th target point.
struct TAVK_API MatchedPoints {
    std::vector<std::pair<float, float>> referencePoints;  ///< in the reference image
    std::vector<std::pair<float, float>> targetPoints;     ///< in the target image
};

/// The three named tensors in NCHW order; a missing name throws "Tensor does not exist".
TAVK_API XFeatTensors extractXFeatTensors(const NNData& data, const std::string& featsName, const std::string& keypointsName,
                                 const std::string& heatmapsName);

/// Throws std::runtime_error unless the tensor is (1, C, H, W) with minChannels <= C <= maxChannels.
TAVK_API void validateXFeatTensor(const XFeatTensor& tensor, const std::string& name, std::uint64_t minChannels,
                         std::uint64_t maxChannels);

/// Bilinear sample of a height × width plane at normalised (gx, gy): -1 and 1 are the outer
/// edges of the first and last pixel, and values outside the plane count as 0.
TAVK_API double sampleBilinear(const float* plane, std::uint64_t height, std::uint64_t width, double gx, double gy);

/// Keypoints of one frame, or nothing when no position of the score map is a candidate. A
/// present result may hold no keypoint (every candidate scored 0 or below, or maxKeypoints 0).
/// Keypoint positions are input pixels times (scaleX, scaleY); keypoints whose descriptor would
/// hold a NaN are left out. A negative maxKeypoints leaves out that many of the candidates.
TAVK_API std::optional<XFeatResult> detectAndCompute(const XFeatTensor& feats, const XFeatTensor& keypoints,
                                            const XFeatTensor& heatmaps, double scaleX, double scaleY,
                                            std::uint32_t inputWidth, std::uint32_t inputHeight, std::int32_t maxKeypoints);

/// Mutual nearest neighbours by descriptor dot product (first of equal maxima; a NaN similarity
/// never wins), in reference order; with minSimilarity above 0 a pair must also be more similar
/// than that. Throws for a result without keypoints or descriptors of different sizes.
TAVK_API MatchedPoints matchResults(const XFeatResult& reference, const XFeatResult& target, double minSimilarity);

/// Two features per match: the reference point (id i, age 0), then the target point (id i, age 1).
TAVK_API std::shared_ptr<TrackedFeatures> createTrackedFeaturesMessage(const MatchedPoints& matches);

}  // namespace tavk::beta::utilities::XFeatUtils
