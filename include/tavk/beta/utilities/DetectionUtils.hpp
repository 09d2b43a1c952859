#pragma once

#include "tavk/utility/Export.hpp"
// Building detection messages from decoded lists, and greedy box suppression.
//
// Box conventions (never converted implicitly): createDetectionMessage takes normalised
// (centre x, centre y, width, height); nmsBoxes takes (left, top, width, height) in any unit
// shared by all boxes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"

namespace tavk::beta::utilities::DetectionUtils {

/// One detection per box, in order. Labels, label names, angles and keypoints may be empty;
/// otherwise each holds one entry per box. A non-empty mask (maskWidth × maskHeight bytes)
/// becomes the message's segmentation mask. Throws std::runtime_error on inconsistent lists.
TAVK_API std::shared_ptr<ImgDetections> createDetectionMessage(const std::vector<std::array<float, 4>>& boxes,
                                                      const std::vector<float>& scores,
                                                      const std::vector<float>& angles,
                                                      const std::vector<std::uint32_t>& labels,
                                                      const std::vector<std::string>& labelNames,
                                                      const std::vector<std::vector<Keypoint>>& keypoints,
                                                      const std::vector<KeypointEdge>& edges,
                                                      const std::vector<std::uint8_t>& mask, std::uint64_t maskWidth,
                                                      std::uint64_t maskHeight);

/// Greedy suppression with an adaptive threshold: indices of the kept boxes, best first.
/// Boxes scoring above scoreThreshold are visited by falling score (ties in input order,
/// at most topK when topK > 0); a box is kept unless it overlaps a kept one by more than the
/// threshold, which is multiplied by eta after each keep while eta < 1 and it is above 0.5.
TAVK_API std::vector<std::int32_t> nmsBoxes(const std::vector<std::array<double, 4>>& boxes, const std::vector<float>& scores,
                                   float scoreThreshold, float nmsThreshold, std::int32_t topK, float eta = 1.0f);

/// Attaches the transformation and recomputes every detection's bounds in that image's size.
TAVK_API void setTransformationAndBounds(ImgDetections& detections, const ImgTransformation& transformation);

}  // namespace tavk::beta::utilities::DetectionUtils
