#pragma once

#include "tavk/utility/Export.hpp"
// FastSAM segmentation networks: YOLO-style detections from three strides (8, 16, 32), one
// binary mask per detection from prototypes and coefficients, a box or point prompt, and one
// index mask of the whole input (255 where no mask lies).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::utilities::FastSAMUtils {

using ClassificationUtils::ShapedTensorData;

/// x1, y1, x2, y2 (input pixels), score, class, level, anchor, column, row.
using Detection = std::array<double, 10>;

/// One grid cell of a YOLO output.
struct TAVK_API YoloCandidate {
    double cx = 0;                ///< box centre x, input pixels
    double cy = 0;                ///< box centre y, input pixels
    double w = 0;                 ///< box width, input pixels
    double h = 0;                 ///< box height, input pixels
    double objectness = 0;        ///< the cell's object score
    double classScore = 0;        ///< the best class score
    std::int64_t classIndex = 0;  ///< the best class
    std::int64_t level = 0;       ///< which output (stride) the cell is in
    std::int64_t anchor = 0;      ///< the anchor index within the cell
    std::int64_t column = 0;      ///< the cell's grid column
    std::int64_t row = 0;         ///< the cell's grid row
};

/// Which masks to keep.
struct TAVK_API PromptConfig {
    /// "everything", "bbox" or "point".
    std::string prompt = "everything";
    std::optional<std::pair<std::int32_t, std::int32_t>> points;  ///< "point": the (x, y) pixel whose masks are kept
    std::optional<std::int32_t> pointLabel;  ///< "point": 1 adds the masks covering the point, 0 subtracts them
    std::optional<std::array<std::int32_t, 4>> boundingBox;  ///< "bbox": x1, y1, x2, y2 in pixels
};

/// The kept masks, merged into one image.
struct TAVK_API FastsamResult {
    /// Instance index per pixel, row-major; 255 where no mask lies.
    std::vector<std::uint8_t> mask;
    std::size_t width = 0;     ///< the mask's width, pixels
    std::size_t height = 0;    ///< the mask's height, pixels
    std::size_t numMasks = 0;  ///< how many instances it holds
};

/// Every cell of one (1, numClasses + 5, H, W) output, row by row.
TAVK_API std::vector<YoloCandidate> decodeYoloOutput(const ShapedTensorData& tensor, std::int64_t stride, std::int32_t numClasses,
                                            std::size_t level);

/// Detections of the three YOLO outputs after class-aware suppression, best first, at most 300.
TAVK_API std::vector<Detection> decodeFastsamOutput(const std::vector<ShapedTensorData>& yoloOutputs, std::int64_t inputHeight,
                                           std::int64_t inputWidth, float confidenceThreshold, float iouThreshold,
                                           std::int32_t numClasses);

/// Greedy suppression with inclusive pixel boxes (width x2 - x1 + 1); indices in the order kept.
TAVK_API std::vector<std::size_t> nms(const std::vector<std::array<float, 4>>& boxes, const std::vector<float>& scores,
                             float iouThreshold);

/// Snaps the detections to the image border (20 pixels), then returns those whose overlap with
/// `box` exceeds the threshold.
TAVK_API std::vector<std::size_t> bboxIou(const std::array<double, 4>& box, std::vector<Detection>& detections,
                                 std::int64_t imageHeight, std::int64_t imageWidth, double iouThreshold);

/// Moves edges within `threshold` pixels of the image border onto it.
TAVK_API void adjustBboxesToImageBorder(std::vector<Detection>& detections, std::int64_t imageHeight, std::int64_t imageWidth,
                               std::int64_t threshold);

/// P coefficients per detection from the mask output of its level (zeros without one).
TAVK_API std::vector<float> buildMaskCoeffs(const std::vector<Detection>& detections, const std::vector<ShapedTensorData>& maskOutputs,
                                   std::size_t numPrototypes);

/// One outHeight × outWidth mask of 0 and 1 per detection, inside its box only.
TAVK_API std::vector<std::uint8_t> processMasks(const std::vector<Detection>& detections, const std::vector<float>& coefficients,
                                       const std::vector<float>& prototypes, std::size_t numPrototypes,
                                       std::size_t protoHeight, std::size_t protoWidth, std::size_t outHeight,
                                       std::size_t outWidth, float maskThreshold);

/// The whole decoder: detections, masks, prompt, merge.
TAVK_API FastsamResult computeFastsamMask(const std::vector<ShapedTensorData>& yoloOutputs,
                                 const std::vector<ShapedTensorData>& maskOutputs, const ShapedTensorData& prototypes,
                                 std::size_t numPrototypes, float confidenceThreshold, std::int32_t numClasses,
                                 float iouThreshold, float maskConfidence, const PromptConfig& prompt);

/// The mask that best overlaps the box (x1, y1, x2, y2).
TAVK_API std::vector<std::uint8_t> boxPrompt(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                    std::size_t width, const std::array<std::int32_t, 4>& box);

/// The union (label 1) of the masks holding the point, or with label 0 their subtraction;
/// negative coordinates count from the right and bottom edges.
TAVK_API std::vector<std::uint8_t> pointPrompt(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                      std::size_t width, std::pair<std::int32_t, std::int32_t> point, std::int32_t label);

/// Index mask of the first min(count, 255) masks, a later one owning shared pixels; 255 is the
/// background, so further masks are left out (with a warning).
TAVK_API std::vector<std::uint8_t> mergeMasks(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                     std::size_t width);

/// How many masks mergeMasks keeps of `count`.
inline std::size_t mergedMaskCount(std::size_t count) {
    return count < 255 ? count : 255;
}

}  // namespace tavk::beta::utilities::FastSAMUtils
