// End-to-end YOLO heads: one layer of finished boxes, no suppression, the 300 best kept.
#include <spdlog/logger.h>

#include <stdexcept>

#include "nn/yolo/YoloFrame.hpp"

namespace tavk::utilities::DetectionParserUtils {

namespace {
// An upper bound on the boxes handed on; fewer candidates pass through as they are.
constexpr std::int32_t maxEndToEndDetections = 300;
}

// Reads the output as a list of slots along the width axis, using row 0, where each slot holds
// four corners, an objectness and the class values. Slots that pass the threshold are cut to the
// best ones and go straight to frame::finish. A layout that cannot be decoded throws, while an
// empty spatial size is logged and leaves `detections` untouched.
void decodeEndToEnd(const NNData& output, ImgDetections& detections, DetectionParserProperties& properties,
                    const Logger& logger) {
    const auto& options = properties.parser;
    const auto layers = frame::detectionLayers(output, options, false);
    // The code below takes layers.front(), so an empty list must not get past this point, and
    // further layers would be silently ignored.
    if (layers.size() != 1) {
        throw std::runtime_error(
            "End-to-end models support only one yolo output layer. Please specify exactly one output name in the parser "
            "Head.");
    }
    const float threshold = options.confidenceThreshold;
    const std::int32_t classes = options.classes;
    const auto size = frame::inputSize(output, "Invalid input dimensions retrieved from NNData transformation.");

    std::vector<DetectionCandidate> candidates;
    candidates.reserve(250);
    const auto& name = layers.front();
    auto info = output.getTensorInfo(name);
    if (!info) throw std::runtime_error(fmt::format("Tensor info for layer {} is null", name));
    const auto expected = static_cast<std::uint32_t>(options.coordinates + classes + 1);
    if (!isTensorOrderValid(*info, expected, logger)) {
        // An empty message would read as "nothing found"; an undecodable output is an error.
        throw std::runtime_error(fmt::format(
            "Tensor order for layer {} is invalid: no axis of its dimensions holds the {} channels expected", name,
            expected));
    }
    const std::int32_t channels = info->getChannels();
    const std::int32_t height = info->getHeight();
    const std::int32_t width = info->getWidth();
    // The reads below assume four coordinates. If options.coordinates were 5 with 80 classes, a
    // tensor of 86 channels could pass the order check above, yet it is refused here because 85
    // are needed.
    if (channels != classes + 5) {
        throw std::runtime_error(fmt::format(
            "Invalid number of channels in end-to-end output. Expected {}, got {}. Skipping.", classes + 5, channels));
    }
    if (height < 1 || width < 1) {
        if (logger) logger->error("Invalid end-to-end output spatial size: height {}, width {}. Skipping.", height, width);
        return;
    }
    NNDataViewer viewer(*info, output.data, logger);
    if (!viewer.build()) throw std::runtime_error(fmt::format("Failed to build NNDataViewer for layer {}", name));

    for (std::int32_t slot = 0; slot < width; ++slot) {
        // The objectness merely gates the slot; the best class value becomes the score, as in
        // decodeAnchorFree.
        if (viewer.get(4, 0, slot) < threshold) continue;
        const auto [label, best] = frame::bestClass(viewer, 5, classes, 0, slot);
        float clamped[4];
        // The values are passed on as corners in input pixels, with no stride or cell position
        // applied. Layer 0, row 0 and the slot as column are recorded so that the candidate can be
        // traced back to its place in the tensor.
        if (!frame::appendClamped(candidates, viewer.get(0, 0, slot), viewer.get(1, 0, slot), viewer.get(2, 0, slot),
                                  viewer.get(3, 0, slot), best, label, 0, 0, slot, size, clamped) &&
            logger) {
            logger->debug("Invalid box with xmax <= xmin or ymax <= ymin, skipping");
        }
    }
    // Takes the place of suppression: with 1000 candidates above the threshold, at most 300
    // remain.
    topKFilter(candidates, maxEndToEndDetections);
    frame::finish(output, candidates, detections, properties, size, logger);
}

}  // namespace tavk::utilities::DetectionParserUtils
