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
enum class DetectionNetworkType : std::int32_t {
    YOLO = 0,       ///< YOLO heads (parser "YOLO")
    MOBILENET = 1,  ///< SSD heads (parser "SSD" or "MOBILENET")
};

/// YOLO box decoding scheme.
enum class YoloDecodingFamily : std::int32_t {
    TLBR = 0,    ///< anchor-free, distances to the four sides (yolov8 and later)
    R1AF = 1,    ///< anchor-free, one regression (yolov6)
    v5AB = 2,    ///< anchor-based (yolov5)
    v3AB = 3,    ///< anchor-based (yolov3)
    YOLO26 = 4,  ///< end-to-end output without suppression (stride 1)
};

namespace tavk {

/// How a detection network's output is decoded.
struct TAVK_API DetectionParserOptions {
    DetectionNetworkType nnFamily = DetectionNetworkType::YOLO;    ///< which decoder
    std::string subtype;                                           ///< the head's "subtype", such as "yolov8"
    float confidenceThreshold = 0.0f;                              ///< lowest confidence kept, 0 to 1
    YoloDecodingFamily decodingFamily = YoloDecodingFamily::TLBR;  ///< YOLO box scheme, from the subtype
    bool decodeKeypoints = false;                                  ///< also decode keypoints ("kpt_output" layers)
    bool decodeSegmentation = false;                               ///< also decode instance masks ("mask", "proto")
    std::int32_t classes = 0;                                      ///< number of classes
    std::optional<std::vector<std::string>> classNames;  ///< when present, `classes` names
    std::int32_t coordinates = 0;                        ///< box values per cell (4)
    std::optional<std::int32_t> nKeypoints;              ///< keypoints per detection
    std::vector<std::int32_t> strides{8, 16, 32};        ///< one per YOLO output, input pixels per cell
    std::vector<float> anchors;                          ///< anchor (width, height) pairs, flat
    std::map<std::string, std::vector<std::int32_t>> anchorMasks;  ///< per output, the anchors it uses
    std::vector<std::string> outputNamesToUse;  ///< "yolo_outputs"; empty: every output (names with "_yolo")
    std::vector<std::vector<std::vector<float>>> anchorsV2;  ///< [layer][anchor][width, height]
    float iouThreshold = 0.0f;                               ///< suppression overlap, 0 to 1
    std::vector<std::array<std::uint32_t, 2>> keypointEdges;  ///< skeleton of the keypoints
    std::vector<std::string> keypointLabelNames;              ///< names of the keypoints

    TAVK_MEMBER_LIST(DetectionParserOptions, nnFamily, subtype, confidenceThreshold, decodingFamily, decodeKeypoints,
                     decodeSegmentation, classes, classNames, coordinates, nKeypoints, strides, anchors, anchorMasks,
                     outputNamesToUse, anchorsV2, iouThreshold, keypointEdges, keypointLabelNames)
};

}  // namespace tavk
