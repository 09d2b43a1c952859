/*
 * Decodes the box, logit and optional mask tensors of an RF-DETR model into a detection message.
 * Settings reach it from setters, a single head or a whole archive, and the archive form also
 * derives the input size from the model's first input. Thresholds live in a configuration that can
 * change while running, whereas layer names, label names and input size are read from properties
 * for each message. The order of the layer names carries their meaning, since run picks the
 * tensors by position.
 */
#include "tavk/pipeline/node/beta/RFDETRParser.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/async_logger.h>

#include <stdexcept>

#include "pipeline/node/beta/DetectionParsing.hpp"
#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/RFDETRUtils.hpp"

namespace tavk::beta::node {

RFDETRParser::~RFDETRParser() = default;

// Takes width before height, the order in which InputSize stores them. A zero in either throws and
// leaves the present size untouched.
void RFDETRParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

void RFDETRParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    parser::applyDetectionThresholds(head, *currentConfig, properties.labelNames);
    // Without this key the configuration keeps the mask confidence it already has.
    if (const auto* confidence = parser::metadataValue(head.metadata.metadataJson, "mask_conf")) {
        if (!confidence->is_number()) throw std::runtime_error("mask_conf must be a number.");
        currentConfig->setMaskConfidence(confidence->get<float>());
    }
    const auto outputs = head.outputs.value_or(std::vector<std::string>{});
    // An empty list is allowed and means that run takes the names from the message. So 0, 2 and 3
    // outputs pass, while 1 or 4 throw.
    if (outputs.size() == 1 || outputs.size() > 3) {
        throw std::runtime_error(
            fmt::format("RFDETRParser expects 2 outputs for detection or 3 outputs for segmentation, got {} outputs: [{}].",
                        outputs.size(), fmt::join(outputs, ", ")));
    }
    // The order must be boxes, logits, then masks, because run indexes this list and doesn't look
    // at the names.
    properties.outputLayerNames = outputs;
}

void RFDETRParser::setConfig(const NNArchiveVersionedConfig& config) {
    // The head is applied before the input is examined, so its settings hold even when one of the
    // early returns below leaves inputSize as it was. That happens for a model without inputs, or
    // whose first input has no shape or no layout.
    setConfig(parser::selectHead(config, NAME));
    const auto& inputs = config.getConfig<nn_archive::v1::Config>().model.inputs;
    if (inputs.empty()) return;
    const auto& first = inputs.front();
    const std::string layout = first.layout.value_or("");
    if (first.shape.empty() || layout.empty()) return;
    if (layout != "NHWC" && layout != "NCHW") throw std::runtime_error(fmt::format("Unsupported input layout: {}", layout));
    if (first.shape.size() != 4) {
        throw std::runtime_error(
            fmt::format("Expected a 4D input shape for layout {}, got {} dimensions.", layout, first.shape.size()));
    }
    // With NHWC a shape of {1, 480, 640, 3} gives width 640 from index 2 and height 480 from index
    // 1. With NCHW the same image is {1, 3, 480, 640}, so width is at index 3 and height at index
    // 2.
    const std::int64_t width = layout == "NHWC" ? first.shape[2] : first.shape[3];
    const std::int64_t height = layout == "NHWC" ? first.shape[1] : first.shape[2];
    constexpr std::int64_t largest = 4294967295LL;
    // Checked in 64 bits before the casts below: 4294967296 would otherwise wrap to 0, and -1 to
    // the largest 32-bit value.
    if (width < 1 || width > largest || height < 1 || height > largest) {
        throw std::runtime_error(fmt::format("Invalid input size ({}, {}) declared by the model input.", width, height));
    }
    properties.inputSize = InputSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

void RFDETRParser::run() {
    namespace ClassificationUtils = utilities::ClassificationUtils;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    RFDETRParserConfig config = *currentConfig;
    // An invalid starting configuration ends the run with an exception, whereas an invalid one
    // arriving later is logged as ignored.
    if (!config.validate()) throw std::runtime_error("RFDETRParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();

    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger, "RFDETRParser ignored an invalid runtime configuration.",
                                      [](const RFDETRParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            // The names are worked out anew for each message, so without configured names one
            // message may bring masks and the next may not. The layers' order in the message then
            // decides which tensor is which.
            const auto names = properties.outputLayerNames.empty() ? data->getAllLayerNames() : properties.outputLayerNames;
            if (names.size() != 2 && names.size() != 3) {
                throw std::runtime_error(fmt::format(
                    "Expected 2 or 3 output layers (boxes, logits, optional masks), got {} layers.", names.size()));
            }
            const auto boxes = ClassificationUtils::getShapedTensorData(*data, names[0]);
            const auto logits = ClassificationUtils::getShapedTensorData(*data, names[1]);
            // Stays empty for a model with two layers, which tells the decoder that there are no
            // masks to build.
            std::optional<ClassificationUtils::ShapedTensorData> masks;
            if (names.size() == 3) masks = ClassificationUtils::getShapedTensorData(*data, names[2]);
            const auto found = utilities::RFDETRUtils::computeRfDetrDetections(
                boxes, logits, masks, config.confidenceThreshold, config.maxDetections, properties.labelNames,
                config.maskConfidence, properties.inputSize);
            // The decoder reports how many instances did not fit into the mask, so that the loss
            // shows up in the log.
            if (found.droppedInstances > 0) {
                logger.warn(
                    "RFDETRParser can encode at most 255 instances in SegmentationMask; ignoring {} lowest-scoring instances.",
                    found.droppedInstances);
            }
            // The empty third argument is the list of angles, which these boxes don't have. The
            // mask travels with its own width and height.
            auto message = utilities::DetectionUtils::createDetectionMessage(found.boxes, found.scores, {}, found.labels,
                                                                             found.labelNames, {}, {}, found.mask,
                                                                             found.maskWidth, found.maskHeight);
            return parser::finishDetections(std::move(message), *data, found.invalidBoxes, NAME, logger);
        });
}

}  // namespace tavk::beta::node
