#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the model-specific parser nodes: classification, classification sequence,
// embeddings, keypoints, lane detection, palm detection, RF-DETR, regression, SCRFD,
// SuperAnimal and YuNet. Embedded configurations travel without their message header.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk::beta {

/// (width, height) in pixels.
using InputSize = std::pair<std::uint32_t, std::uint32_t>;
/// A skeleton edge as two keypoint indexes.
using KeypointEdge = std::array<std::uint32_t, 2>;

/// Settings of the classification parser node.
struct TAVK_API ClassificationParserProperties : PropertiesSerializable<Properties, ClassificationParserProperties> {
    std::string outputLayerName;       ///< tensor of the class scores; empty: the network's only output
    std::vector<std::string> classes;  ///< class label names
    std::int64_t nClasses = 0;         ///< number of classes
    bool isSoftmax = false;            ///< true: scores are probabilities already; false: softmax applied

    TAVK_MEMBER_LIST(ClassificationParserProperties, outputLayerName, classes, nClasses, isSoftmax)
};

/// Settings of the classification-sequence parser node (classes read as a sequence).
struct TAVK_API ClassificationSequenceParserProperties
    : PropertiesSerializable<Properties, ClassificationSequenceParserProperties> {
    std::string outputLayerName;       ///< tensor of the class scores; empty: the network's only output
    std::vector<std::string> classes;  ///< class label names
    std::int64_t nClasses = 0;         ///< number of classes
    bool isSoftmax = false;            ///< true: scores are probabilities already; false: softmax applied
    /// Starting sequence options (ignored classes, duplicate removal, concatenation); the node
    /// keeps it current.
    ClassificationSequenceParserConfig initialConfig;

    TAVK_MEMBER_LIST(ClassificationSequenceParserProperties, outputLayerName, classes, nClasses, isSoftmax,
                     initialConfig)
};

/// Settings of the embeddings parser node.
struct TAVK_API EmbeddingsParserProperties : PropertiesSerializable<Properties, EmbeddingsParserProperties> {
    std::string outputLayerName;  ///< tensor of the embedding vector; empty: the network's only output

    TAVK_MEMBER_LIST(EmbeddingsParserProperties, outputLayerName)
};

/// Settings of the regression parser node.
struct TAVK_API RegressionParserProperties : PropertiesSerializable<Properties, RegressionParserProperties> {
    std::string outputLayerName;  ///< tensor of the regression values; empty: the network's only output

    TAVK_MEMBER_LIST(RegressionParserProperties, outputLayerName)
};

/// Settings of the keypoint parser node.
struct TAVK_API KeypointParserProperties : PropertiesSerializable<Properties, KeypointParserProperties> {
    /// Tensor of the keypoint coordinates (2 or 3 values each); empty: the network's only output.
    std::string outputLayerName;
    /// Each coordinate is divided by it and clamped to [0, 1]; greater than 0.
    float scaleFactor = 1.0f;
    std::optional<std::int64_t> nKeypoints;  ///< number of keypoints; the parser does not run without it
    std::optional<float> scoreThreshold;     ///< lowest keypoint score, 0 to 1; empty: not set
    std::vector<std::string> labelNames;     ///< keypoint label names
    std::vector<KeypointEdge> edges;         ///< skeleton edges

    TAVK_MEMBER_LIST(KeypointParserProperties, outputLayerName, scaleFactor, nKeypoints, scoreThreshold, labelNames,
                     edges)
};

/// Settings of the lane detection parser node.
struct TAVK_API LaneDetectionParserProperties : PropertiesSerializable<Properties, LaneDetectionParserProperties> {
    std::string outputLayerName;                ///< tensor of the lane model; empty: the network's only output
    std::vector<std::int64_t> rowAnchors;       ///< row anchor positions; at least clsNumPerLane of them
    std::optional<std::int64_t> gridingNum;     ///< grid cells across a row; greater than 1
    std::optional<std::int64_t> clsNumPerLane;  ///< points per lane; greater than 0
    std::optional<InputSize> inputSize;         ///< network input size the lane points are scaled to

    TAVK_MEMBER_LIST(LaneDetectionParserProperties, outputLayerName, rowAnchors, gridingNum, clsNumPerLane, inputSize)
};

/// Settings of the palm detection parser node.
struct TAVK_API MPPalmDetectionParserProperties : PropertiesSerializable<Properties, MPPalmDetectionParserProperties> {
    std::vector<std::string> outputLayerNames;  ///< exactly two output tensors
    MPPalmDetectionParserConfig initialConfig;  ///< starting thresholds and detection limit (kept current by the node)
    /// Side in pixels of the square network input; the palm anchors are made for it.
    std::int32_t scale = 192;
    std::vector<std::string> labelNames;  ///< label names

    TAVK_MEMBER_LIST(MPPalmDetectionParserProperties, outputLayerNames, initialConfig, scale, labelNames)
};

/// Settings of the RF-DETR detection and segmentation parser node.
struct TAVK_API RFDETRParserProperties : PropertiesSerializable<Properties, RFDETRParserProperties> {
    /// Starting confidence threshold, detection limit and mask confidence (kept current by the node).
    RFDETRParserConfig initialConfig;
    std::vector<std::string> labelNames;  ///< label names
    /// Two output tensors (boxes, logits) for detection, three (plus masks) for segmentation.
    std::vector<std::string> outputLayerNames;
    std::optional<InputSize> inputSize;  ///< network input size

    TAVK_MEMBER_LIST(RFDETRParserProperties, initialConfig, labelNames, outputLayerNames, inputSize)
};

/// Settings of the SCRFD face detection parser node.
struct TAVK_API SCRFDParserProperties : PropertiesSerializable<Properties, SCRFDParserProperties> {
    std::vector<std::string> outputLayerNames;  ///< the score, box and keypoint output tensors
    SCRFDParserConfig initialConfig;            ///< starting thresholds and detection limit (kept current by the node)
    InputSize inputSize{0, 0};                  ///< network input size; (0, 0) is refused by the node
    std::vector<std::int64_t> featStrideFpn;    ///< feature-pyramid strides, each positive
    std::int64_t numAnchors = 0;                ///< anchors per feature-map location
    std::vector<std::string> labelNames;        ///< label names

    TAVK_MEMBER_LIST(SCRFDParserProperties, outputLayerNames, initialConfig, inputSize, featStrideFpn, numAnchors,
                     labelNames)
};

/// Settings of the SuperAnimal keypoint parser node.
struct TAVK_API SuperAnimalParserProperties : PropertiesSerializable<Properties, SuperAnimalParserProperties> {
    /// Tensor of the keypoint heat maps; empty: the network's only output.
    std::string outputLayerName;
    /// Extent of the heat map in input pixels: positions are taken at cell centres in this scale
    /// and divided by it; greater than 0.
    float scaleFactor = 1.0f;
    std::int64_t nKeypoints = 0;            ///< number of keypoints
    SuperAnimalParserConfig initialConfig;  ///< starting score threshold (kept current by the node)
    std::vector<std::string> labelNames;    ///< keypoint label names
    std::vector<KeypointEdge> edges;        ///< skeleton edges

    TAVK_MEMBER_LIST(SuperAnimalParserProperties, outputLayerName, scaleFactor, nKeypoints, initialConfig, labelNames,
                     edges)
};

/// Settings of the YuNet face detection parser node.
struct TAVK_API YuNetParserProperties : PropertiesSerializable<Properties, YuNetParserProperties> {
    std::string locOutputLayerName;       ///< tensor of box and landmark offsets (its name contains "loc")
    std::string confOutputLayerName;      ///< tensor of class confidences (its name contains "conf")
    std::string iouOutputLayerName;       ///< tensor of predicted IoU (its name contains "iou")
    YuNetParserConfig initialConfig;      ///< starting thresholds and detection limit (kept current by the node)
    std::optional<InputSize> inputSize;   ///< network input size
    std::vector<std::string> labelNames;  ///< label names

    TAVK_MEMBER_LIST(YuNetParserProperties, locOutputLayerName, confOutputLayerName, iouOutputLayerName, initialConfig,
                     inputSize, labelNames)
};

}  // namespace tavk::beta
