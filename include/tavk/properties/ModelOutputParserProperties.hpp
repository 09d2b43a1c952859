#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the second family of model parsers: FastSAM, HRNet, image output, map output,
// MLSD, text detection and XFeat (mono and stereo).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/BetaParserConfigs.hpp"
#include "tavk/properties/ParserProperties.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk::beta {

/// Settings of the FastSAM segmentation parser node.
struct TAVK_API FastSAMParserProperties : PropertiesSerializable<Properties, FastSAMParserProperties> {
    FastSAMParserConfig initialConfig;     ///< initial thresholds and prompt
    std::int32_t numClasses = 1;           ///< classes of the model; at least 1
    std::vector<std::string> yoloOutputs;  ///< detection outputs (from an archive: names containing "_yolo")
    std::vector<std::string> maskOutputs;  ///< mask outputs (from an archive: names containing "_masks")
    std::string protosOutput;              ///< the prototype-mask output

    TAVK_MEMBER_LIST(FastSAMParserProperties, initialConfig, numClasses, yoloOutputs, maskOutputs, protosOutput)
};

/// Settings of the HRNet keypoint parser node.
struct TAVK_API HRNetParserProperties : PropertiesSerializable<Properties, HRNetParserProperties> {
    std::string outputLayerName;          ///< the heat-map output
    HRNetParserConfig initialConfig;      ///< initial score threshold
    std::vector<std::string> labelNames;  ///< keypoint label names
    std::vector<KeypointEdge> edges;      ///< skeleton edges

    TAVK_MEMBER_LIST(HRNetParserProperties, outputLayerName, initialConfig, labelNames, edges)
};

/// Settings of the image output parser node (a network whose output is an image).
struct TAVK_API ImageOutputParserProperties : PropertiesSerializable<Properties, ImageOutputParserProperties> {
    std::string outputLayerName;  ///< the image output
    bool outputIsBGR = false;     ///< the output image is in BGR channel order

    TAVK_MEMBER_LIST(ImageOutputParserProperties, outputLayerName, outputIsBGR)
};

/// Settings of the map output parser node (a network whose output is a single map).
struct TAVK_API MapOutputParserProperties : PropertiesSerializable<Properties, MapOutputParserProperties> {
    std::string outputLayerName;          ///< the map output
    MapOutputParserConfig initialConfig;  ///< initial min-max scaling choice

    TAVK_MEMBER_LIST(MapOutputParserProperties, outputLayerName, initialConfig)
};

/// Settings of the M-LSD line-segment parser node.
struct TAVK_API MLSDParserProperties : PropertiesSerializable<Properties, MLSDParserProperties> {
    std::string outputLayerTPMap;    ///< the TP-map output (from an archive: the name containing "tpMap")
    std::string outputLayerHeat;     ///< the heat-map output (from an archive: the name containing "heat")
    MLSDParserConfig initialConfig;  ///< initial top-K count and thresholds
    InputSize inputSize{0, 0};       ///< model input size; both non-zero

    TAVK_MEMBER_LIST(MLSDParserProperties, outputLayerTPMap, outputLayerHeat, initialConfig, inputSize)
};

/// Settings of the text detection parser node.
struct TAVK_API PPTextDetectionParserProperties : PropertiesSerializable<Properties, PPTextDetectionParserProperties> {
    std::string outputLayerName;                ///< the probability-map output
    PPTextDetectionParserConfig initialConfig;  ///< initial thresholds and detection limit

    TAVK_MEMBER_LIST(PPTextDetectionParserProperties, outputLayerName, initialConfig)
};

/// The XFeat records agree member for member and differ only in their configuration type.
#define TAVK_XFEAT_PARSER_PROPERTIES(Record, Config)                                                                   \
    struct TAVK_API Record : PropertiesSerializable<Properties, Record> {                                              \
        /** name of the dense-descriptor output (from a head: the output whose name contains "feats") */               \
        std::string outputLayerFeats;                                                                                  \
        /** name of the keypoint-logit output (from a head: the output whose name contains "keypoints") */             \
        std::string outputLayerKeypoints;                                                                              \
        /** name of the reliability heat-map output (from a head: the output whose name contains "heatmaps") */        \
        std::string outputLayerHeatmaps;                                                                               \
        /** (width, height) of the image whose pixels the keypoints are given in (head metadata "original_size") */    \
        std::optional<InputSize> originalSize;                                                                         \
        /** (width, height) of the network input (head metadata "input_size", else the model's input shape) */         \
        InputSize inputSize{0, 0};                                                                                     \
        /** the configuration the node starts with: its largest number of keypoints */                                 \
        Config initialConfig;                                                                                          \
        TAVK_MEMBER_LIST(Record, outputLayerFeats, outputLayerKeypoints, outputLayerHeatmaps, originalSize, inputSize, \
                         initialConfig)                                                                                \
    };

/// @struct tavk::beta::XFeatMonoParserProperties
/// Settings of the XFeat mono parser node. A run needs the three output names and both sizes,
/// neither with a zero side.
TAVK_XFEAT_PARSER_PROPERTIES(XFeatMonoParserProperties, XFeatMonoParserConfig)

/// @struct tavk::beta::XFeatStereoParserProperties
/// Settings of the XFeat stereo parser node; both images share the two sizes. A run needs the
/// three output names and both sizes, neither with a zero side.
TAVK_XFEAT_PARSER_PROPERTIES(XFeatStereoParserProperties, XFeatStereoParserConfig)

#undef TAVK_XFEAT_PARSER_PROPERTIES

}  // namespace tavk::beta
