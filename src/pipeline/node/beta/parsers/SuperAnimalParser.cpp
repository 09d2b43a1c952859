/*
 * Decodes the output tensor of a SuperAnimal pose network into a keypoints message with scores,
 * label names and edges. Model facts such as the scale factor, names and edges are kept in
 * properties, while the score threshold belongs to the configuration and can change during a run.
 * Results with NaN scores take a detour through a filter before the message is built.
 */
#include "tavk/pipeline/node/beta/SuperAnimalParser.hpp"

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

SuperAnimalParser::~SuperAnimalParser() = default;

// Zero and negative counts throw before the property is touched.
void SuperAnimalParser::setNumKeypoints(std::int64_t count) {
    if (count <= 0) throw std::runtime_error("Number of keypoints must be greater than 0.");
    properties.nKeypoints = count;
}

void SuperAnimalParser::setScaleFactor(float factor) {
    // The negated comparison also refuses NaN, for which every comparison is false; a test for
    // factor <= 0 would let it through.
    if (!(factor > 0.0f)) throw std::runtime_error("Scale factor must be greater than 0.");
    properties.scaleFactor = factor;
}

void SuperAnimalParser::setConfig(const nn_archive::v1::Head& head) {
    // The threshold needs a callback because it is stored in currentConfig, whereas the shared
    // helper is given just the properties.
    parser::applyKeypointHead(properties, head, NAME, [this](float threshold) { currentConfig->setScoreThreshold(threshold); });
}

void SuperAnimalParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    SuperAnimalParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("SuperAnimalParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "SuperAnimalParser received an invalid configuration; retaining the previous configuration.",
                                      [](const SuperAnimalParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
            const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName);
            // The scale factor is read from properties here, so it isn't affected by a
            // configuration received at run time.
            const auto decoded = ku::computeSuperAnimalKeypoints(tensor.values, tensor.shape, properties.scaleFactor);
            std::shared_ptr<Keypoints> message;
            // One NaN score is enough to send the whole result through withoutNaN: scores 0.9,
            // NaN, 0.4 take this branch, and 0.9, 0.4 the other. Coordinates are not tested here.
            if (std::any_of(decoded.scores.begin(), decoded.scores.end(), [](float s) { return std::isnan(s); })) {
                const auto kept = parser::withoutNaN(decoded, properties.labelNames, properties.edges, logger, NAME, true);
                // Names and edges must come from kept as well, not from properties, so that they
                // go with the filtered coordinates and scores.
                message = ku::createKeypointsMessage(kept.coordinates, kept.scores, config.scoreThreshold, kept.labelNames,
                                                     kept.edges);
            } else {
                message = ku::createKeypointsMessage(decoded, decoded.scores, config.scoreThreshold, properties.labelNames,
                                                     properties.edges);
            }
            logger.debug("SuperAnimalParser created message with {} keypoints", message->keypointsList.keypoints.size());
            return message;
        });
}

}  // namespace tavk::beta::node
