// YOLO heads with anchors: v5 (values used as read) and v3 (logistic activations).
#include <spdlog/logger.h>

#include <cmath>
#include <stdexcept>

#include "nn/yolo/YoloFrame.hpp"

namespace tavk::utilities::DetectionParserUtils {

namespace {

// Selects the box formulas and whether raw values pass through `logistic` before they are compared
// and combined.
enum class AnchorFamily { V5, V3 };

float logistic(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// Visits each anchor of each cell in the layers it can open and gathers candidates from them in
// one list, which then goes through a single suppression pass and on to frame::finish. Anchor
// settings that do not match the layers throw before decoding begins, so `detections` is not half
// filled by a bad configuration.
void decodeAnchorBased(AnchorFamily family, const NNData& output, ImgDetections& detections,
                       DetectionParserProperties& properties, const Logger& logger) {
    const auto& options = properties.parser;
    const auto layers = frame::detectionLayers(output, options, true);
    const float threshold = options.confidenceThreshold;
    const std::int32_t classes = options.classes;
    const float iouThreshold = options.iouThreshold;
    const auto size = frame::inputSize(
        output, "Invalid input dimensions retrieved from NNData transformation. Width: {}, Height: {}");
    const auto& anchorSets = options.anchorsV2;
    // Anchor sets and layers are paired by index, so their counts have to agree before
    // anchorSets[l] is used for layer l.
    if (anchorSets.size() != layers.size()) {
        throw std::runtime_error(fmt::format(
            "Number of anchor sets does not match number of output layers. Anchor sets size: {}, output layers size: {}",
            anchorSets.size(), layers.size()));
    }
    for (std::size_t l = 0; l < anchorSets.size(); ++l) {
        for (std::size_t a = 0; a < anchorSets[l].size(); ++a) {
            // Checked up front for every anchor because the inner loop reads elements 0 and 1
            // without a test of its own.
            if (anchorSets[l][a].size() < 2) {
                throw std::runtime_error(fmt::format(
                    "Anchor {} of output layer {} has {} values; an anchor needs its width and height", a, layers[l],
                    anchorSets[l][a].size()));
            }
        }
    }

    std::vector<DetectionCandidate> candidates;
    // A starting capacity that spares early reallocations, not a limit on the number of
    // candidates.
    candidates.reserve(250);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const auto& name = layers[l];
        const auto layerIndex = static_cast<std::int32_t>(l);
        const auto stride = static_cast<float>(options.strides[l]);
        const auto& anchors = anchorSets[l];
        const auto anchorCount = static_cast<std::int32_t>(anchors.size());
        // With 4 coordinates, 80 classes and 3 anchors this is (4 + 80 + 1) · 3 = 255 channels.
        const auto expected = static_cast<std::uint32_t>((options.coordinates + classes + 1) * anchorCount);
        auto layer = frame::openLayer(output, name, expected, logger);
        // A layer that cannot be opened is passed over, and the remaining layers still contribute
        // their candidates.
        if (!layer) continue;
        // One anchor's channels are four box values, the objectness and then the class values.
        // This fixed layout, not options.coordinates, drives the reads below. The check that
        // follows therefore has to hold: the highest channel read is block · anchorCount - 1.
        const std::int32_t block = classes + 5;
        if (layer->channels != block * anchorCount) {
            throw std::runtime_error(fmt::format(
                "Layer {} channels mismatch. Expected {}, got {}. Please check if the correct anchors are set for this layer.",
                name, block * anchorCount, layer->channels));
        }
        const auto& viewer = layer->viewer;
        for (std::int32_t row = 0; row < layer->height; ++row) {
            for (std::int32_t column = 0; column < layer->width; ++column) {
                for (std::int32_t a = 0; a < anchorCount; ++a) {
                    // With 80 classes the block is 85, so anchor 2 starts at channel 170, has its
                    // objectness at 174 and its classes from 175 to 254.
                    const std::int32_t base = a * block;
                    const float objectness = viewer.get(base + 4, row, column);
                    const float aw = anchors[static_cast<std::size_t>(a)][0];
                    const float ah = anchors[static_cast<std::size_t>(a)][1];
                    float score = 0.0f;
                    std::int32_t label = 0;
                    float cx = 0.0f, cy = 0.0f, halfWidth = 0.0f, halfHeight = 0.0f;
                    if (family == AnchorFamily::V5) {
                        // While class values stay at or below 1, the product below cannot exceed
                        // the objectness, so a weak anchor is dropped here before the costlier
                        // scan over its classes.
                        if (objectness < threshold) continue;
                        const auto [bestLabel, bestValue] = frame::bestClass(viewer, base + 5, classes, row, column);
                        score = objectness * bestValue;
                        if (score < threshold) continue;
                        label = bestLabel;
                        const float x = viewer.get(base, row, column);
                        const float y = viewer.get(base + 1, row, column);
                        const float w = viewer.get(base + 2, row, column);
                        const float h = viewer.get(base + 3, row, column);
                        // An x between 0 and 1 places the centre from half a cell before the
                        // column's left edge to one and a half cells after it. For x = 0.5, column
                        // 10 and stride 8 the result is (1 - 0.5 + 10) · 8 = 84.
                        cx = ((x + x) - 0.5f + static_cast<float>(column)) * stride;
                        cy = ((y + y) - 0.5f + static_cast<float>(row)) * stride;
                        // w = 0.5 reproduces the anchor, since 0.25 · 4 = 1, and w = 1 gives four
                        // times its width. No stride is applied, so anchors must be in input
                        // pixels rather than cells.
                        halfWidth = (w * w * 4.0f * aw) * 0.5f;
                        halfHeight = (h * h * 4.0f * ah) * 0.5f;
                    } else {
                        const float objectnessProbability = logistic(objectness);
                        // The threshold is compared with the probability, not the raw value: a
                        // threshold of 0.5 corresponds to a raw objectness of 0.
                        if (objectnessProbability < threshold) continue;
                        const auto [bestLabel, bestValue] = frame::bestClass(viewer, base + 5, classes, row, column);
                        // `logistic` is increasing, so the class with the largest raw value also
                        // has the largest probability, and one call for the winner is enough.
                        score = logistic(bestValue) * objectnessProbability;
                        if (score < threshold) continue;
                        label = bestLabel;
                        // The logistic keeps the centre within its own cell: a raw 0 in column 10
                        // at stride 8 gives (10 + 0.5) · 8 = 84.
                        cx = (static_cast<float>(column) + logistic(viewer.get(base, row, column))) * stride;
                        cy = (static_cast<float>(row) + logistic(viewer.get(base + 1, row, column))) * stride;
                        // The exponential scales the anchor by a factor that cannot be negative; a
                        // raw 0 leaves the anchor size as it is.
                        halfWidth = std::exp(viewer.get(base + 2, row, column)) * aw * 0.5f;
                        halfHeight = std::exp(viewer.get(base + 3, row, column)) * ah * 0.5f;
                    }
                    float clamped[4];
                    if (!frame::appendClamped(candidates, cx - halfWidth, cy - halfHeight, cx + halfWidth,
                                              cy + halfHeight, score, label, layerIndex, row, column, size, clamped)) {
                        // A rejected box is dropped without ending the loop. The logger may be
                        // null, so it is tested before use.
                        if (logger) logger->debug("Invalid box with xmax <= xmin or ymax <= ymin, skipping");
                    }
                }
            }
        }
    }
    // Candidates of the different layers go in together rather than layer by layer. The layer
    // index, row and column recorded with them let segmentationDecode find a survivor's mask
    // coefficients later.
    auto survivors = nonMaximumSuppression(candidates, iouThreshold);
    frame::finish(output, survivors, detections, properties, size, logger);
}

}  // namespace

void decodeV5AB(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger) {
    decodeAnchorBased(AnchorFamily::V5, output, detections, properties, logger);
}

void decodeV3AB(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger) {
    decodeAnchorBased(AnchorFamily::V3, output, detections, properties, logger);
}

}  // namespace tavk::utilities::DetectionParserUtils
