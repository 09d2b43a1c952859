#include "tavk/pipeline/node/beta/HRNetParser.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <cmath>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/NaNKeypoints.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/KeypointsUtils.hpp"

namespace tavk::beta::node {

namespace ku = utilities::KeypointsUtils;

HRNetParser::~HRNetParser() = default;

void HRNetParser::setConfig(const nn_archive::v1::Head& head) {
    properties.outputLayerName = parser::singleOutputLayer(head, NAME);
    parser::applyKeypointNaming(properties, head.metadata.metadataJson,
                                [this](float threshold) { currentConfig->setScoreThreshold(threshold); });
}

void HRNetParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    HRNetParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("HRNetParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "HRNetParser received an invalid configuration; retaining the previous configuration.",
                                      [](const HRNetParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
            const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName, TensorInfo::StorageOrder::NCHW);
            const auto decoded = ku::computeHrnetKeypoints(tensor.values, tensor.shape);
            std::shared_ptr<Keypoints> message;
            if (std::any_of(decoded.scores.begin(), decoded.scores.end(), [](float s) { return std::isnan(s); })) {
                const auto kept = parser::withoutNaN(decoded, properties.labelNames, properties.edges, logger, NAME, false);
                message = ku::createKeypointsMessage(kept.coordinates, kept.scores, config.scoreThreshold, kept.labelNames,
                                                     kept.edges);
            } else {
                message = ku::createKeypointsMessage(decoded, decoded.scores, config.scoreThreshold, properties.labelNames,
                                                     properties.edges);
            }
            logger.debug("HRNetParser created message with {} keypoints", message->keypointsList.keypoints.size());
            return message;
        });
}

}  // namespace tavk::beta::node
