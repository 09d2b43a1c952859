/*
 * Turns the output tensor of a Paddle text detection network into a message of boxes with scores
 * and angles. The thresholds and the box limit come from a model head through setConfig, or at run
 * time through inputConfig. The loop in run handles a waiting configuration and decodes tensors in
 * two lambdas that share one local configuration and one layer name.
 */
#include "tavk/pipeline/node/beta/PPTextDetectionParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <limits>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/DetectionUtils.hpp"
#include "tavk/beta/utilities/PPTextUtils.hpp"

namespace tavk::beta::node {

PPTextDetectionParser::~PPTextDetectionParser() = default;

void PPTextDetectionParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    if (head.metadata.confThreshold) setConfidenceThreshold(static_cast<float>(*head.metadata.confThreshold));
    if (head.metadata.maxDet) {
        // Beyond 32 bits a count would wrap into another one: saturate, so huge means "all".
        setMaxDetections(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            *head.metadata.maxDet, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    }
    // The mask threshold sits in the free-form metadata JSON, not in a typed field, so its type is
    // checked here. An integer such as 1 is accepted too and converted to float; a string throws.
    if (const auto* mask = parser::metadataValue(head.metadata.metadataJson, "mask_threshold")) {
        if (!mask->is_number()) throw std::runtime_error("Mask threshold must be a float.");
        setMaskThreshold(mask->get<float>());
    }
}

void PPTextDetectionParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // Both lambdas capture this copy by reference, so a configuration taken by the first is the
    // one the second decodes with.
    PPTextDetectionParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("PPTextDetectionParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "PPTextDetectionParser ignored an invalid runtime configuration.",
                                      [](const PPTextDetectionParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            // An unset name is found from the first message and then kept, because outputLayer
            // lives outside the lambda. A message with the single layer "maps" fixes that name for
            // the rest of the run; none or several layers are ambiguous and throw.
            if (outputLayer.empty()) {
                const auto names = data->getAllLayerNames();
                if (names.size() != 1) {
                    throw std::runtime_error(fmt::format(
                        "Expected 1 output layer, got {} layers. Please provide the output_layer_name.", names.size()));
                }
                outputLayer = names.front();
            }
            // Values and shape go to the decoder together in the order requested here, so a change
            // of that order has to be matched there.
            const auto map =
                utilities::ClassificationUtils::getShapedTensorData(*data, outputLayer, TensorInfo::StorageOrder::NCHW);
            const auto boxes = utilities::PPTextUtils::parsePaddleDetectionOutputs(
                map.values, map.shape, config.maskThreshold, config.confidenceThreshold, config.maxDetections);
            // These detections have angles but no labels, label names, keypoints or mask; the two
            // zeros are the mask's width and height.
            auto message = utilities::DetectionUtils::createDetectionMessage(boxes.boxes, boxes.scores, boxes.angles, {}, {}, {},
                                                                             {}, {}, 0, 0);
            if (data->transformation) utilities::DetectionUtils::setTransformationAndBounds(*message, *data->transformation);
            logger.debug("PPTextDetectionParser created message with {} detections", message->detections.size());
            return message;
        });
}

}  // namespace tavk::beta::node
