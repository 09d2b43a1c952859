#pragma once

#include "tavk/utility/Export.hpp"
// Decoding RF-DETR transformer detector outputs: one box and one row of class logits per
// query, and in the segmentation form one mask of logits per query.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::utilities::RFDETRUtils {

/// One entry per kept detection, best first.
struct TAVK_API RfDetrDetections {
    std::vector<std::array<float, 4>> boxes;  ///< centre x, centre y, width, height, normalised
    std::vector<float> scores;                ///< their scores, 0 to 1
    std::vector<std::uint32_t> labels;        ///< their class indices
    std::vector<std::string> labelNames;  ///< empty when no class names were given
    /// Segmentation only: maskHeight rows of maskWidth bytes, each the position of the
    /// detection that owns the pixel, 255 for none.
    std::vector<std::uint8_t> mask;
    std::uint64_t maskWidth = 0;   ///< the mask's width, pixels
    std::uint64_t maskHeight = 0;  ///< the mask's height, pixels
    /// Queries above the threshold beyond the 255 labels a mask can hold.
    std::uint64_t droppedInstances = 0;
    /// Queries above the threshold left out because their box was NaN or its corners out of order.
    std::uint64_t invalidBoxes = 0;
};

/// Logits (1, N, C); boxes squeezing to (N, 4); optional masks squeezing to (N, H, W). Each
/// query's best class (sigmoid, first of equal maxima) is its score; queries by falling score,
/// at most `maxDetections` (and 255 with masks), kept when strictly above the threshold. With
/// masks, the label image has the input size (width, height), which must then be given.
/// Throws std::runtime_error for bad shapes or settings.
TAVK_API RfDetrDetections computeRfDetrDetections(const ClassificationUtils::ShapedTensorData& boxes,
                                         const ClassificationUtils::ShapedTensorData& logits,
                                         const std::optional<ClassificationUtils::ShapedTensorData>& masks,
                                         float confidenceThreshold, std::int32_t maxDetections,
                                         const std::vector<std::string>& labelNames, float maskConfidence,
                                         const std::optional<std::pair<std::uint32_t, std::uint32_t>>& inputSize);

}  // namespace tavk::beta::utilities::RFDETRUtils
