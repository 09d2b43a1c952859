/*
 * Builds ImgDetections messages from parallel lists, suppresses overlapping boxes, and ties a
 * message to an image transformation. nmsBoxes returns indices into its input, so a caller can
 * pick the same entries from each list before passing them to createDetectionMessage.
 * setTransformationAndBounds works on the detections already in the message and so belongs after
 * they are added. The functions keep no state between calls.
 */
#include "tavk/beta/utilities/DetectionUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavk::beta::utilities::DetectionUtils {

namespace {
// `what` names the list at the start of the message, `noun` after its count.
void requireSameLength(std::size_t count, std::size_t boxes, const char* what, const char* noun, bool mayBeEmpty) {
    // For optional lists, empty means that the property was not given; any other length must
    // match, because the lists are read with the box index.
    if ((mayBeEmpty && count == 0) || count == boxes) return;
    throw std::runtime_error(
        fmt::format("{} should have same length as bboxes, got {} {} and {} bounding boxes.", what, count, noun, boxes));
}
}  // namespace

std::shared_ptr<ImgDetections> createDetectionMessage(const std::vector<std::array<float, 4>>& boxes,
                                                      const std::vector<float>& scores,
                                                      const std::vector<float>& angles,
                                                      const std::vector<std::uint32_t>& labels,
                                                      const std::vector<std::string>& labelNames,
                                                      const std::vector<std::vector<Keypoint>>& keypoints,
                                                      const std::vector<KeypointEdge>& edges,
                                                      const std::vector<std::uint8_t>& mask, std::uint64_t maskWidth,
                                                      std::uint64_t maskHeight) {
    auto message = std::make_shared<ImgDetections>();
    // Set before the early return, so that a message without boxes still carries its mask. In that
    // case the other lists are not checked.
    if (!mask.empty()) message->setSegmentationMask(mask, maskWidth, maskHeight);
    const std::size_t n = boxes.size();
    if (n == 0) return message;
    requireSameLength(scores.size(), n, "Scores", "scores", false);
    requireSameLength(labels.size(), n, "Labels", "labels", true);
    requireSameLength(labelNames.size(), n, "Label names", "label names", true);
    requireSameLength(angles.size(), n, "Angles", "angles", true);
    for (const float angle : angles) {
        // The negated test rejects NaN as well.
        if (!(angle >= -360.0f && angle <= 360.0f)) {
            throw std::runtime_error(fmt::format("Angles should be between -360 and 360, got {}.", angle));
        }
    }
    requireSameLength(keypoints.size(), n, "Keypoints", "keypoints", true);

    message->detections.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ImgDetection detection;
        const auto& box = boxes[i];
        detection.setBoundingBox(RotatedRect(Point2f(box[0], box[1], true), Size2f(box[2], box[3], true),
                                             angles.empty() ? 0.0f : angles[i]));
        detection.confidence = scores[i];
        if (!labels.empty()) {
            detection.label = labels[i];
            // Names are used only along with numeric labels; given alone, they pass the length
            // check but are not stored.
            if (!labelNames.empty()) detection.labelName = labelNames[i];
        }
        if (!keypoints.empty()) {
            detection.setKeypoints(keypoints[i]);
            // The same edge list goes to each detection, and only if keypoints were given.
            if (!edges.empty()) detection.setEdges(edges);
        }
        message->detections.push_back(std::move(detection));
    }
    return message;
}

namespace {
// 1 - Jaccard distance of two (left, top, width, height) boxes; coincident degenerate boxes
// overlap fully.
float overlap(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    const double areaA = a[2] * a[3];
    const double areaB = b[2] * b[3];
    double distance = 0.0;
    // Skips the division when both areas are practically zero; distance then stays 0 and the
    // result is 1.
    if (areaA + areaB > std::numeric_limits<double>::epsilon()) {
        double intersection = 0.0;
        if (a[2] > 0 && a[3] > 0 && b[2] > 0 && b[3] > 0) {
            const double x1 = std::max(a[0], b[0]);
            const double x2 = std::min(a[0] + a[2], b[0] + b[2]);
            const double y1 = std::max(a[1], b[1]);
            const double y2 = std::min(a[1] + a[3], b[1] + b[3]);
            if (x1 < x2 && y1 < y2) intersection = (x2 - x1) * (y2 - y1);
        }
        // Boxes (0, 0, 10, 10) and (5, 0, 10, 10) share 50 of a union of 150, so the distance is
        // 2/3 and the overlap 1/3.
        distance = 1.0 - intersection / (areaA + areaB - intersection);
    }
    // The distance is rounded to float before the subtraction; changing that could move a
    // borderline pair across the threshold.
    return 1.0f - static_cast<float>(distance);
}
}  // namespace

// Greedy suppression: candidates are visited by descending score, and each is kept only if it
// overlaps none of those already kept by more than the threshold. The result lists input indices,
// best first.
std::vector<std::int32_t> nmsBoxes(const std::vector<std::array<double, 4>>& boxes, const std::vector<float>& scores,
                                   float scoreThreshold, float nmsThreshold, std::int32_t topK, float eta) {
    if (boxes.size() != scores.size()) {
        throw std::runtime_error(fmt::format("NMS boxes and scores must have the same length, got {} boxes and {} scores.",
                                             boxes.size(), scores.size()));
    }
    if (!(scoreThreshold >= 0.0f)) throw std::runtime_error("NMS score threshold must be non-negative.");
    if (!(nmsThreshold >= 0.0f)) throw std::runtime_error("NMS threshold must be non-negative.");
    if (!(eta > 0.0f)) throw std::runtime_error("NMS eta must be positive.");

    std::vector<std::pair<float, std::int32_t>> candidates;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // The score must exceed the threshold, so equal scores are left out. NaN is left out too,
        // which the sort below needs for a consistent order.
        if (scores[i] > scoreThreshold) candidates.emplace_back(scores[i], static_cast<std::int32_t>(i));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The limit applies before suppression, so fewer than topK boxes may remain. Zero or a
    // negative value means no limit.
    if (topK > 0 && static_cast<std::size_t>(topK) < candidates.size()) candidates.resize(static_cast<std::size_t>(topK));

    std::vector<std::int32_t> kept;
    float threshold = nmsThreshold;
    for (const auto& [score, index] : candidates) {
        bool keep = true;
        for (std::size_t k = 0; k < kept.size() && keep; ++k) {
            keep = overlap(boxes[static_cast<std::size_t>(index)], boxes[static_cast<std::size_t>(kept[k])]) <= threshold;
        }
        if (!keep) continue;
        kept.push_back(index);
        // With eta below 1 the threshold tightens after each kept box until it is 0.5 or less: 0.8
        // with eta 0.9 goes to 0.72, 0.648 and so on.
        if (eta < 1.0f && threshold > 0.5f) threshold *= eta;
    }
    return kept;
}

void setTransformationAndBounds(ImgDetections& detections, const ImgTransformation& transformation) {
    detections.setTransformation(transformation);
    const auto [width, height] = transformation.getSize();
    // Without an image size the transformation is still attached, but the boxes are left as they
    // are.
    if (width == 0 || height == 0) return;
    for (auto& detection : detections.detections) {
        detection.setBoundingBox(detection.getBoundingBox(), static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height));
    }
}

}  // namespace tavk::beta::utilities::DetectionUtils
