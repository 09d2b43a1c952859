#pragma once
// Shared by the face, palm and RF-DETR parsers: the typed thresholds of a head, the labels of
// single-class detections, face landmarks as keypoints, and the message's image transformation.

#include <spdlog/logger.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/beta/utilities/DetectionUtils.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"

namespace tavk::parser {

/// "conf_threshold", then "iou_threshold" (for configurations that have one), then "max_det" (its
/// low 32 bits) through the configuration's validating setters; "classes" replaces `labelNames`.
template <class Config>
void applyDetectionThresholds(const nn_archive::v1::Head& head, Config& config, std::vector<std::string>& labelNames) {
    const auto& metadata = head.metadata;
    if (metadata.confThreshold) config.setConfidenceThreshold(static_cast<float>(*metadata.confThreshold));
    if constexpr (requires { config.setIouThreshold(0.0f); }) {
        if (metadata.iouThreshold) config.setIouThreshold(static_cast<float>(*metadata.iouThreshold));
    }
    if (metadata.maxDet) config.setMaxDetections(static_cast<std::int32_t>(static_cast<std::uint32_t>(*metadata.maxDet)));
    if (metadata.classes) labelNames = *metadata.classes;
}

/// Label 0 for each of `count` detections.
inline std::vector<std::uint32_t> singleClassLabels(std::size_t count) {
    return std::vector<std::uint32_t>(count, 0);
}

/// The first class name for each of `count` detections; none without names.
inline std::vector<std::string> singleClassNames(std::size_t count, const std::vector<std::string>& labelNames) {
    return labelNames.empty() ? std::vector<std::string>{} : std::vector<std::string>(count, labelNames.front());
}

/// Five landmarks per face as keypoints (x, y, 0), confidence −1, label 0, no name.
template <class Landmarks>
std::vector<std::vector<Keypoint>> faceKeypoints(const std::vector<Landmarks>& faces) {
    std::vector<std::vector<Keypoint>> keypoints;
    keypoints.reserve(faces.size());
    for (const auto& face : faces) {
        std::vector<Keypoint> points;
        for (const auto& [x, y] : face) {
            Keypoint point;
            point.imageCoordinates = Point3f(x, y, 0.0f);
            points.push_back(point);
        }
        keypoints.push_back(std::move(points));
    }
    return keypoints;
}

/// Gives the detections the network input's transformation (with bounds recomputed for its
/// size), logs the dropped outputs and the count, and returns the message.
inline std::shared_ptr<ImgDetections> finishDetections(std::shared_ptr<ImgDetections> message, const NNData& data,
                                                       std::uint64_t invalidBoxes, const std::string& className,
                                                       spdlog::logger& logger) {
    if (invalidBoxes > 0) {
        logger.debug("{} dropped {} detections whose boxes were not finite or had corners out of order", className,
                     invalidBoxes);
    }
    if (data.transformation) beta::utilities::DetectionUtils::setTransformationAndBounds(*message, *data.transformation);
    logger.debug("{} created message with {} detections", className, message->detections.size());
    return message;
}

}  // namespace tavk::parser
