/*
 * Turns one output layer of a network into a keypoints message. Settings arrive through the
 * setters or from a head, and run() refuses to start until the keypoint count is known. For a
 * message it flattens the layer, computes the keypoints with the count and scale factor, attaches
 * label names and edges, and carries over the input's transformation and buffer metadata before
 * sending. An unnamed layer is settled by the first message received.
 */
#include "tavk/pipeline/node/beta/KeypointParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include <chrono>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/KeypointsUtils.hpp"

namespace tavk::beta::node {

namespace ku = utilities::KeypointsUtils;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* THRESHOLD_RANGE = "Confidence threshold must be between 0 and 1.";
}

KeypointParser::KeypointParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
KeypointParser::KeypointParser(std::shared_ptr<Device> device, std::unique_ptr<KeypointParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
KeypointParser::~KeypointParser() = default;

std::shared_ptr<KeypointParser> KeypointParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<KeypointParser>(shared_from_this());
}

// A model that is not yet an archive is fetched here, so this call can fail on the lookup as well
// as on the head; in both cases nothing has been linked.
std::shared_ptr<KeypointParser> KeypointParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<KeypointParser>(shared_from_this());
}

void KeypointParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void KeypointParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

void KeypointParser::setNumKeypoints(std::int64_t count) {
    if (count <= 0) throw std::runtime_error("Number of keypoints must be greater than 0.");
    properties.nKeypoints = count;
}

void KeypointParser::setScaleFactor(float factor) {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with zero and negatives.
    if (!(factor > 0.0f)) throw std::runtime_error("Scale factor must be greater than 0.");
    properties.scaleFactor = factor;
}

void KeypointParser::setScoreThreshold(float threshold) {
    // Both ends are allowed: 0 and 1 pass, 1.01 throws, and NaN throws because it fails both
    // comparisons.
    if (!(threshold >= 0.0f && threshold <= 1.0f)) throw std::runtime_error(THRESHOLD_RANGE);
    properties.scoreThreshold = threshold;
}

bool KeypointParser::runOnHost() const {
    return !getDevice() || hostRun;
}

NNArchive KeypointParser::decodeModel(const ParserModel& model) {
    // The callback runs only when the model is a name or a description; an archive comes back
    // without a lookup.
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

NNArchive KeypointParser::createNNArchive(NNModelDescription& description) {
    parser::fillPlatformFromPipeline(description, *this);
    return parser::fetchArchive(description);
}

void KeypointParser::setConfig(const nn_archive::v1::Head& head) {
    // The threshold goes through the setter so that a value from the archive meets the same range
    // check as one set by hand. The other settings are written straight to properties by the
    // shared helper, which does its own checks.
    parser::applyKeypointHead(properties, head, NAME, [this](float threshold) { setScoreThreshold(threshold); });
}

void KeypointParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

void KeypointParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // A head may leave the count out, so it is tested here, once, before the loop dereferences the
    // optional for every message.
    if (!properties.nKeypoints) throw std::runtime_error("Number of keypoints must be specified!");
    // A local copy: a name deduced from a message is used for the rest of this run without
    // changing the configured properties.
    std::string layerName = properties.outputLayerName;
    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            auto event = inputBlockEvent();
            data = input.get<NNData>();
        }
        if (!data) continue;
        const auto afterInput = Clock::now();
        if (layerName.empty()) {
            const auto names = data->getAllLayerNames();
            if (names.size() != 1) {
                throw std::runtime_error(fmt::format(
                    "KeypointParser: expected 1 output layer, got {} layers. Please provide the output layer name.",
                    names.size()));
            }
            // From here on the name is no longer empty, so later messages are not counted again.
            // If the first has one layer and the second has two, the second is still read by the
            // first one's name.
            layerName = names.front();
        }
        const auto values = utilities::ClassificationUtils::getFlattenedTensorData(*data, layerName);
        const auto keypoints = ku::computeKeypoints(values, *properties.nKeypoints, properties.scaleFactor);
        auto message = ku::createKeypointsMessage(keypoints, std::nullopt, std::nullopt, properties.labelNames, properties.edges);
        // The transformation is optional on the input; when absent, the message keeps whatever it
        // was created with.
        if (data->transformation) message->setTransformation(*data->transformation);
        message->setBufferMetadataFrom(data.get());
        logger.debug("KeypointParser created message with {} keypoints", message->keypointsList.keypoints.size());
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
