#pragma once

#include "tavk/utility/Export.hpp"
// Host decoding of YOLO network outputs into ImgDetections: the five decoding families, the
// shared layer resolution and storage-order repair, suppression, and the keypoint and
// instance-mask passes of pose and segmentation networks.
//
// Candidates carry box edges in pixels of the network input; the detections made from them
// are normalised to the input size taken from the NNData's image transformation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk::utilities::DetectionParserUtils {

/// The node's logger (an asynchronous logger converts to it).
using Logger = std::shared_ptr<spdlog::logger>;

/// One decoded box before suppression.
struct TAVK_API DetectionCandidate {
    float xmin = 0.0f;            ///< left edge in input pixels
    float ymin = 0.0f;            ///< top edge in input pixels
    float xmax = 0.0f;            ///< right edge in input pixels
    float ymax = 0.0f;            ///< bottom edge in input pixels
    float score = 0.0f;           ///< confidence in [0, 1]
    std::int32_t label = 0;       ///< class index
    std::int32_t layerIndex = 0;  ///< position of the producing layer in the resolved layer list
    std::int32_t row = 0;         ///< grid row of the cell that produced the box
    std::int32_t column = 0;      ///< grid column of the cell that produced the box
    std::optional<std::string> labelName;  ///< filled after suppression
};

// Decoders: append one detection per surviving candidate to `detections` (which the caller
// passes empty), then run instance-mask and keypoint decoding when the options ask for them.
// Misconfiguration throws std::runtime_error and leaves the message unchanged.
TAVK_API void decodeV5AB(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger);
TAVK_API void decodeV3AB(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger);
TAVK_API void decodeR1AF(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger);
TAVK_API void decodeTLBR(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger);
TAVK_API void decodeEndToEnd(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                    const Logger& logger);

/// The names (outputNames, or every tensor when it is empty) that contain `pattern`, sorted.
TAVK_API std::vector<std::string> resolveLayerNames(const NNData& output, const std::vector<std::string>& outputNames,
                                           const std::string& pattern);

/// Checks that the channel axis of `info` holds expectedChannels, else looks for them on the
/// other axes and rewrites the storage order; false when no axis matches.
TAVK_API bool isTensorOrderValid(TensorInfo& info, std::uint32_t expectedChannels, const Logger& logger);
TAVK_API bool checkAndFix3DTensorOrder(TensorInfo& info, std::int32_t channelIndex, std::uint32_t expectedChannels,
                              const Logger& logger);
TAVK_API bool checkAndFix4DTensorOrder(TensorInfo& info, std::int32_t channelIndex, std::uint32_t expectedChannels,
                              const Logger& logger);

TAVK_API float YoloIntersectionOverUnion(const DetectionCandidate& a, const DetectionCandidate& b);
/// Greedy suppression across classes; sorts `candidates` by falling score and returns the kept
/// ones in that order (a box goes when its overlap with a kept one reaches iouThreshold).
TAVK_API std::vector<DetectionCandidate> nonMaximumSuppression(std::vector<DetectionCandidate>& candidates,
                                                      float iouThreshold);
/// Keeps the k best candidates, best first (k >= 0).
TAVK_API void topKFilter(std::vector<DetectionCandidate>& candidates, std::int32_t k);
/// Appends one detection per candidate, its box normalised by the input width and height.
TAVK_API void createImgDetections(const std::vector<DetectionCandidate>& candidates, ImgDetections& detections,
                         std::uint32_t width, std::uint32_t height);

/// Instance masks: one input-sized mask whose pixels name the survivor covering them (255: none).
TAVK_API void segmentationDecode(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
                        DetectionParserProperties& properties, const Logger& logger);
/// Pose keypoints of every survivor, read at the grid cell that produced it.
TAVK_API void keypointDecode(const NNData& output, std::vector<DetectionCandidate>& survivors, ImgDetections& detections,
                    DetectionParserProperties properties, const Logger& logger);

}  // namespace tavk::utilities::DetectionParserUtils
