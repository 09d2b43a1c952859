#include "tavk/pipeline/node/beta/KeypointParser.hpp"

#include <spdlog/async_logger.h>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/KeypointsUtils.hpp"

namespace tavk::beta::node {

namespace ku = utilities::KeypointsUtils;

namespace {
constexpr const char* THRESHOLD_RANGE = "Confidence threshold must be between 0 and 1.";
}

KeypointParser::~KeypointParser() = default;

void KeypointParser::setNumKeypoints(std::int64_t count) {
    if (count <= 0) throw std::runtime_error("Number of keypoints must be greater than 0.");
    properties.nKeypoints = count;
}

void KeypointParser::setScaleFactor(float factor) {
    if (!(factor > 0.0f)) throw std::runtime_error("Scale factor must be greater than 0.");
    properties.scaleFactor = factor;
}

void KeypointParser::setScoreThreshold(float threshold) {
    if (!(threshold >= 0.0f && threshold <= 1.0f)) throw std::runtime_error(THRESHOLD_RANGE);
    properties.scoreThreshold = threshold;
}

void KeypointParser::setConfig(const nn_archive::v1::Head& head) {
    parser::applyKeypointHead(properties, head, NAME, [this](float threshold) { setScoreThreshold(threshold); });
}

void KeypointParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    if (!properties.nKeypoints) throw std::runtime_error("Number of keypoints must be specified!");
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto values = utilities::ClassificationUtils::getFlattenedTensorData(*data, layerName);
        const auto keypoints = ku::computeKeypoints(values, *properties.nKeypoints, properties.scaleFactor);
        auto message = ku::createKeypointsMessage(keypoints, std::nullopt, std::nullopt, properties.labelNames, properties.edges);
        logger.debug("KeypointParser created message with {} keypoints", message->keypointsList.keypoints.size());
        return message;
    });
}

}  // namespace tavk::beta::node
