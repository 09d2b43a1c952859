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

struct TAVK_API FastSAMParserProperties : PropertiesSerializable<Properties, FastSAMParserProperties> {
    FastSAMParserConfig initialConfig;
    std::int32_t numClasses = 1;
    std::vector<std::string> yoloOutputs;
    std::vector<std::string> maskOutputs;
    std::string protosOutput;

    TAVK_MEMBER_LIST(FastSAMParserProperties, initialConfig, numClasses, yoloOutputs, maskOutputs, protosOutput)
};

struct TAVK_API HRNetParserProperties : PropertiesSerializable<Properties, HRNetParserProperties> {
    std::string outputLayerName;
    HRNetParserConfig initialConfig;
    std::vector<std::string> labelNames;
    std::vector<KeypointEdge> edges;

    TAVK_MEMBER_LIST(HRNetParserProperties, outputLayerName, initialConfig, labelNames, edges)
};

struct TAVK_API ImageOutputParserProperties : PropertiesSerializable<Properties, ImageOutputParserProperties> {
    std::string outputLayerName;
    bool outputIsBGR = false;

    TAVK_MEMBER_LIST(ImageOutputParserProperties, outputLayerName, outputIsBGR)
};

struct TAVK_API MapOutputParserProperties : PropertiesSerializable<Properties, MapOutputParserProperties> {
    std::string outputLayerName;
    MapOutputParserConfig initialConfig;

    TAVK_MEMBER_LIST(MapOutputParserProperties, outputLayerName, initialConfig)
};

struct TAVK_API MLSDParserProperties : PropertiesSerializable<Properties, MLSDParserProperties> {
    std::string outputLayerTPMap;
    std::string outputLayerHeat;
    MLSDParserConfig initialConfig;
    InputSize inputSize{0, 0};

    TAVK_MEMBER_LIST(MLSDParserProperties, outputLayerTPMap, outputLayerHeat, initialConfig, inputSize)
};

struct TAVK_API PPTextDetectionParserProperties : PropertiesSerializable<Properties, PPTextDetectionParserProperties> {
    std::string outputLayerName;
    PPTextDetectionParserConfig initialConfig;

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
