#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavk::nn_archive::v1 {

/// Decoding parameters of a head. Every key is optional; `metadataJson` keeps the whole object,
/// so a parser can read keys of its own that are not named here.
struct TAVK_API Metadata {
    std::optional<std::vector<std::vector<std::vector<double>>>>
        anchors;                                      ///< "anchors": per output, per anchor, (width, height) in pixels
    std::optional<std::vector<std::string>> classes;  ///< "classes": label names by class index
    std::optional<double> confThreshold;              ///< "conf_threshold": lowest confidence kept, 0 to 1
    std::optional<double> iouThreshold;    ///< "iou_threshold": overlap above which suppression drops a box, 0 to 1
    std::optional<std::int64_t> maxDet;    ///< "max_det": most detections kept
    std::optional<std::int64_t> nClasses;  ///< "n_classes"
    std::optional<std::string> postprocessorPath;  ///< "postprocessor_path": a second model file in the archive
    std::optional<bool> isSoftmax;                 ///< "is_softmax": the scores are already probabilities
    std::optional<bool> backgroundClass;           ///< "background_class": class 0 is the background
    std::optional<std::string> boxesOutputs;       ///< "boxes_outputs": the output holding boxes
    std::optional<std::string> scoresOutputs;      ///< "scores_outputs": the output holding scores
    std::optional<std::vector<std::string>> anglesOutputs;     ///< "angles_outputs"
    std::optional<std::vector<std::string>> keypointsOutputs;  ///< "keypoints_outputs"
    std::optional<std::vector<std::string>> maskOutputs;       ///< "mask_outputs"
    std::optional<std::int64_t> nKeypoints;                    ///< "n_keypoints": keypoints per detection
    std::optional<std::int64_t> nPrototypes;   ///< "n_prototypes": mask prototypes of instance segmentation
    std::optional<std::string> protosOutputs;  ///< "protos_outputs"
    std::optional<std::string> subtype;        ///< "subtype": the model generation, such as "yolov8"
    std::optional<std::vector<std::string>>
        yoloOutputs;  ///< "yolo_outputs": the YOLO box outputs (names containing "_yolo")
    std::optional<std::vector<std::int64_t>> strides;  ///< "strides": one per YOLO output, in pixels
    nlohmann::json metadataJson;                       ///< the whole "metadata" object as read
};

/// Reads the object; the JSON library's exceptions report a missing required key or a wrong type.
TAVK_API void from_json(const nlohmann::json& j, Metadata& x);

}  // namespace tavk::nn_archive::v1
