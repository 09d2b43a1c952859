#include "tavk/pipeline/node/beta/MPPalmDetectionParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <stdexcept>

#include "pipeline/node/beta/DetectionParsing.hpp"
#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/MediaPipeUtils.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::beta::node {

namespace {

void requireTwoLayers(const std::vector<std::string>& names) {
    if (names.size() != 2) {
        throw std::runtime_error(
            fmt::format("Only two output layers are supported for MPPalmDetectionParser, got {} layers.", names.size()));
    }
}

std::uint64_t lastDimension(const utilities::ClassificationUtils::ShapedTensorData& tensor) {
    return tensor.shape.empty() ? 0 : tensor.shape.back();
}

}  // namespace

MPPalmDetectionParser::~MPPalmDetectionParser() = default;

void MPPalmDetectionParser::setOutputLayerNames(const std::vector<std::string>& names) {
    requireTwoLayers(names);
    properties.outputLayerNames = names;
}

void MPPalmDetectionParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    parser::applyDetectionThresholds(head, *currentConfig, properties.labelNames);
    const auto outputs = head.outputs.value_or(std::vector<std::string>{});
    requireTwoLayers(outputs);
    properties.outputLayerNames = outputs;
    if (const auto* scale = parser::metadataValue(head.metadata.metadataJson, "scale")) {
        if (!scale->is_number_integer()) throw std::runtime_error("Scale must be an integer.");
        properties.scale = ::tavk::utility::serialization::readInteger<std::int32_t>(
            *scale, ::tavk::utility::serialization::Fraction::refused,
            [](const std::string& why) { throw std::runtime_error("Scale out of range: " + why); });
    }
}

void MPPalmDetectionParser::run() {
    namespace mediapipe = utilities::MediaPipeUtils;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    MPPalmDetectionParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("MPPalmDetectionParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::vector<mediapipe::Anchor> anchors;
    std::optional<std::int32_t> anchorsFor;

    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "MPPalmDetectionParser ignored an invalid runtime configuration.",
                                      [](const MPPalmDetectionParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            // The regressions have the longest rows (18), the scores the shortest (1); of equal
            // rows the later tensor takes the boxes and the earlier one keeps the scores.
            const auto layers = data->getAllLayerNames();
            if (layers.empty()) throw std::runtime_error("No valid output tensors found.");
            auto boxes = utilities::ClassificationUtils::getShapedTensorData(*data, layers.front());
            auto scores = boxes;
            for (std::size_t i = 1; i < layers.size(); ++i) {
                auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layers[i]);
                const bool longer = lastDimension(tensor) >= lastDimension(boxes);
                const bool shorter = lastDimension(tensor) < lastDimension(scores);
                if (longer && shorter) {
                    scores = tensor;
                    boxes = std::move(tensor);
                } else if (longer) {
                    boxes = std::move(tensor);
                } else if (shorter) {
                    scores = std::move(tensor);
                }
            }
            if (boxes.values.size() % 18 != 0) {
                throw std::runtime_error(fmt::format(
                    "MPPalmDetectionParser: cannot reshape the bboxes tensor of size {} into shape (-1, 18).", boxes.values.size()));
            }
            const std::int32_t scale = properties.scale;
            if (anchorsFor != scale) {
                anchors = mediapipe::generateHandtrackerAnchors(scale, scale);
                anchorsFor = scale;
            }
            const auto palms = mediapipe::computeMediaPipePalmDetections(boxes.values, scores.values, anchors,
                                                                         config.confidenceThreshold, config.iouThreshold,
                                                                         config.maxDetections, scale);
            const std::size_t count = palms.boxes.size();
            auto message = utilities::DetectionUtils::createDetectionMessage(
                palms.boxes, palms.scores, palms.angles, parser::singleClassLabels(count),
                parser::singleClassNames(count, properties.labelNames), {}, {}, {}, 0, 0);
            return parser::finishDetections(std::move(message), *data, palms.invalidBoxes, NAME, logger);
        });
}

}  // namespace tavk::beta::node
