#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavk/serialization/MemberList.hpp"

/// Decoder family of a detection network.
enum class DetectionNetworkType : std::int32_t { YOLO = 0, MOBILENET = 1 };

/// YOLO box decoding scheme.
enum class YoloDecodingFamily : std::int32_t { TLBR = 0, R1AF = 1, v5AB = 2, v3AB = 3, YOLO26 = 4 };

namespace tavk {

/// How a detection network's output is decoded.
struct TAVK_API DetectionParserOptions {
    DetectionNetworkType nnFamily = DetectionNetworkType::YOLO;
    std::string subtype;
    float confidenceThreshold = 0.0f;
    YoloDecodingFamily decodingFamily = YoloDecodingFamily::TLBR;
    bool decodeKeypoints = false;
    bool decodeSegmentation = false;
    std::int32_t classes = 0;
    std::optional<std::vector<std::string>> classNames;  ///< when present, `classes` names
    std::int32_t coordinates = 0;
    std::optional<std::int32_t> nKeypoints;
    std::vector<std::int32_t> strides{8, 16, 32};
    std::vector<float> anchors;
    std::map<std::string, std::vector<std::int32_t>> anchorMasks;
    std::vector<std::string> outputNamesToUse;
    std::vector<std::vector<std::vector<float>>> anchorsV2;  ///< [layer][anchor][width, height]
    float iouThreshold = 0.0f;
    std::vector<std::array<std::uint32_t, 2>> keypointEdges;
    std::vector<std::string> keypointLabelNames;

    TAVK_MEMBER_LIST(DetectionParserOptions, nnFamily, subtype, confidenceThreshold, decodingFamily, decodeKeypoints,
                     decodeSegmentation, classes, classNames, coordinates, nKeypoints, strides, anchors, anchorMasks,
                     outputNamesToUse, anchorsV2, iouThreshold, keypointEdges, keypointLabelNames)
};

}  // namespace tavk
