// YOLO heads without anchors: R1AF (centre offsets and log sizes) and TLBR (edge distances).
#include <spdlog/logger.h>

#include <cmath>

#include "nn/yolo/YoloFrame.hpp"

namespace tavk::utilities::DetectionParserUtils {

namespace {

// Both families share the channel layout and the thresholds; they differ in how the four box
// channels become corners.
enum class AnchorFreeFamily { R1AF, TLBR };

// Decodes one box per cell from channels 0 to 3 for the box, 4 for the objectness and 5 onwards
// for the classes. Candidates from the opened layers are collected first, then suppressed together
// and passed to frame::finish. There is no anchor factor, so the expected channel count is
// coordinates + classes + 1, for example 4 + 80 + 1 = 85.
void decodeAnchorFree(AnchorFreeFamily family, const NNData& output, ImgDetections& detections,
                      DetectionParserProperties& properties, const Logger& logger) {
    const auto& options = properties.parser;
    const auto layers = frame::detectionLayers(output, options, true);
    const float threshold = options.confidenceThreshold;
    const std::int32_t classes = options.classes;
    const float iouThreshold = options.iouThreshold;
    // The family changes the wording of the error, nothing else; the size obtained is later handed
    // to appendClamped with every box.
    const auto size = frame::inputSize(output, family == AnchorFreeFamily::R1AF
                                                   ? "Invalid input dimensions: width={}, height={}"
                                                   : "Invalid input dimensions retrieved from NNData transformation. "
                                                     "Width: {}, Height: {}");

    std::vector<DetectionCandidate> candidates;
    candidates.reserve(250);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const auto& name = layers[l];
        const auto layerIndex = static_cast<std::int32_t>(l);
        const auto stride = static_cast<float>(options.strides[l]);
        auto layer =
            frame::openLayer(output, name, static_cast<std::uint32_t>(options.coordinates + classes + 1), logger);
        // An unopened layer adds no candidates, but its index stays taken, so layerIndex of the
        // later layers still matches their strides.
        if (!layer) continue;
        // With fewer than 4 coordinates the class channels would run past the tensor.
        frame::requireChannels(*layer, name, classes + 5, classes);
        const auto& viewer = layer->viewer;
        for (std::int32_t row = 0; row < layer->height; ++row) {
            for (std::int32_t column = 0; column < layer->width; ++column) {
                // The objectness acts as a gate and is not multiplied into the score, unlike in
                // decodeAnchorBased. With objectness 0.9 and class value 0.6 the score here is
                // 0.6, where the V5 branch there would give 0.54.
                if (viewer.get(4, row, column) < threshold) continue;
                const auto [label, best] = frame::bestClass(viewer, 5, classes, row, column);
                const auto fc = static_cast<float>(column);
                const auto fr = static_cast<float>(row);
                float clamped[4];
                if (family == AnchorFreeFamily::R1AF) {
                    // The class value needs its own test because it alone becomes the score;
                    // passing the objectness gate says nothing about it.
                    if (best < threshold) continue;
                    // The offset counts from the cell's left edge, in cells: column 10, offset 0.5
                    // and stride 8 give 84. No half cell is added here, in contrast to the TLBR
                    // branch.
                    const float cx = (fc + viewer.get(0, row, column)) * stride;
                    const float cy = (fr + viewer.get(1, row, column)) * stride;
                    // Sizes are stored as logarithms of a number of cells: a raw 0 gives exactly
                    // one stride, and a raw 1 at stride 8 gives about 21.7 pixels.
                    const float w = std::exp(viewer.get(2, row, column)) * stride;
                    const float h = std::exp(viewer.get(3, row, column)) * stride;
                    if (!frame::appendClamped(candidates, cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f,
                                              best, label, layerIndex, row, column, size, clamped) &&
                        logger) {
                        // Logs the centre and size from before clamping beside the clamped
                        // corners, which shows whether the decoded values or the input border made
                        // the box invalid.
                        logger->debug(
                            "Skipping invalid bbox: layer='{}', raw(cx,cy,w,h)=({:.2f},{:.2f},{:.2f},{:.2f}) "
                            "clamped(xmin,ymin,xmax,ymax)=({:.2f},{:.2f},{:.2f},{:.2f}).",
                            name, cx, cy, w, h, clamped[0], clamped[1], clamped[2], clamped[3]);
                    }
                } else {
                    // The four values are distances in cells from the centre of the cell, hence
                    // the 0.5 added to each corner below. For column 10, left 2, right 3 and
                    // stride 8, xmin is (10 - 2 + 0.5) · 8 = 68 and xmax is (3 + 10 + 0.5) · 8 =
                    // 108.
                    const float left = viewer.get(0, row, column);
                    const float up = viewer.get(1, row, column);
                    const float right = viewer.get(2, row, column);
                    const float down = viewer.get(3, row, column);
                    if (best < threshold) continue;
                    // Distances may be negative and can swap the corners: left -3 and right 1 in
                    // column 10 put xmin at 13.5 cells and xmax at 11.5. Such a box is refused and
                    // logged.
                    if (!frame::appendClamped(candidates, ((fc - left) + 0.5f) * stride, ((fr - up) + 0.5f) * stride,
                                              ((right + fc) + 0.5f) * stride, ((down + fr) + 0.5f) * stride, best,
                                              label, layerIndex, row, column, size, clamped) &&
                        logger) {
                        logger->debug("Invalid box with xmax <= xmin or ymax <= ymin, skipping");
                    }
                }
            }
        }
    }
    // Runs once after the last layer, and frame::finish follows even when no candidate was found,
    // so an empty result takes the same path as a full one.
    auto survivors = nonMaximumSuppression(candidates, iouThreshold);
    frame::finish(output, survivors, detections, properties, size, logger);
}

}  // namespace

void decodeR1AF(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger) {
    decodeAnchorFree(AnchorFreeFamily::R1AF, output, detections, properties, logger);
}

void decodeTLBR(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                const Logger& logger) {
    decodeAnchorFree(AnchorFreeFamily::TLBR, output, detections, properties, logger);
}

}  // namespace tavk::utilities::DetectionParserUtils
