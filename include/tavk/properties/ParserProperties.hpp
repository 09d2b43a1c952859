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

struct TAVK_API ClassificationParserProperties : PropertiesSerializable<Properties, ClassificationParserProperties> {
    std::string outputLayerName;  ///< empty: the network's only output
    std::vector<std::string> classes;
    std::int64_t nClasses = 0;
    bool isSoftmax = false;  ///< true: scores are probabilities already

    TAVK_MEMBER_LIST(ClassificationParserProperties, outputLayerName, classes, nClasses, isSoftmax)
};

struct TAVK_API ClassificationSequenceParserProperties
    : PropertiesSerializable<Properties, ClassificationSequenceParserProperties> {
    std::string outputLayerName;
    std::vector<std::string> classes;
    std::int64_t nClasses = 0;
    bool isSoftmax = false;
    ClassificationSequenceParserConfig initialConfig;

    TAVK_MEMBER_LIST(ClassificationSequenceParserProperties, outputLayerName, classes, nClasses, isSoftmax,
                     initialConfig)
};

struct TAVK_API EmbeddingsParserProperties : PropertiesSerializable<Properties, EmbeddingsParserProperties> {
    std::string outputLayerName;

    TAVK_MEMBER_LIST(EmbeddingsParserProperties, outputLayerName)
};

struct TAVK_API RegressionParserProperties : PropertiesSerializable<Properties, RegressionParserProperties> {
    std::string outputLayerName;

    TAVK_MEMBER_LIST(RegressionParserProperties, outputLayerName)
};

struct TAVK_API KeypointParserProperties : PropertiesSerializable<Properties, KeypointParserProperties> {
    std::string outputLayerName;
    float scaleFactor = 1.0f;
    std::optional<std::int64_t> nKeypoints;
    std::optional<float> scoreThreshold;
    std::vector<std::string> labelNames;
    std::vector<KeypointEdge> edges;

    TAVK_MEMBER_LIST(KeypointParserProperties, outputLayerName, scaleFactor, nKeypoints, scoreThreshold, labelNames,
                     edges)
};

struct TAVK_API LaneDetectionParserProperties : PropertiesSerializable<Properties, LaneDetectionParserProperties> {
    std::string outputLayerName;
    std::vector<std::int64_t> rowAnchors;
    std::optional<std::int64_t> gridingNum;
    std::optional<std::int64_t> clsNumPerLane;
    std::optional<InputSize> inputSize;

    TAVK_MEMBER_LIST(LaneDetectionParserProperties, outputLayerName, rowAnchors, gridingNum, clsNumPerLane, inputSize)
};

struct TAVK_API MPPalmDetectionParserProperties : PropertiesSerializable<Properties, MPPalmDetectionParserProperties> {
    std::vector<std::string> outputLayerNames;
    MPPalmDetectionParserConfig initialConfig;
    std::int32_t scale = 192;  ///< side of the square network input
    std::vector<std::string> labelNames;

    TAVK_MEMBER_LIST(MPPalmDetectionParserProperties, outputLayerNames, initialConfig, scale, labelNames)
};

struct TAVK_API RFDETRParserProperties : PropertiesSerializable<Properties, RFDETRParserProperties> {
    RFDETRParserConfig initialConfig;
    std::vector<std::string> labelNames;
    std::vector<std::string> outputLayerNames;
    std::optional<InputSize> inputSize;

    TAVK_MEMBER_LIST(RFDETRParserProperties, initialConfig, labelNames, outputLayerNames, inputSize)
};

struct TAVK_API SCRFDParserProperties : PropertiesSerializable<Properties, SCRFDParserProperties> {
    std::vector<std::string> outputLayerNames;
    SCRFDParserConfig initialConfig;
    InputSize inputSize{0, 0};
    std::vector<std::int64_t> featStrideFpn;
    std::int64_t numAnchors = 0;
    std::vector<std::string> labelNames;

    TAVK_MEMBER_LIST(SCRFDParserProperties, outputLayerNames, initialConfig, inputSize, featStrideFpn, numAnchors,
                     labelNames)
};

struct TAVK_API SuperAnimalParserProperties : PropertiesSerializable<Properties, SuperAnimalParserProperties> {
    std::string outputLayerName;
    float scaleFactor = 1.0f;
    std::int64_t nKeypoints = 0;
    SuperAnimalParserConfig initialConfig;
    std::vector<std::string> labelNames;
    std::vector<KeypointEdge> edges;

    TAVK_MEMBER_LIST(SuperAnimalParserProperties, outputLayerName, scaleFactor, nKeypoints, initialConfig, labelNames,
                     edges)
};

struct TAVK_API YuNetParserProperties : PropertiesSerializable<Properties, YuNetParserProperties> {
    std::string locOutputLayerName;
    std::string confOutputLayerName;
    std::string iouOutputLayerName;
    YuNetParserConfig initialConfig;
    std::optional<InputSize> inputSize;
    std::vector<std::string> labelNames;

    TAVK_MEMBER_LIST(YuNetParserProperties, locOutputLayerName, confOutputLayerName, iouOutputLayerName, initialConfig,
                     inputSize, labelNames)
};

}  // namespace tavk::beta
