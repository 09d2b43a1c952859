/*
 * Turns one output layer of a lane network into a clusters message. Decoding needs four settings
 * besides the layer: row anchors, griding number, points per lane and the network's input size. A
 * head can supply the first three, while the input size comes from a full archive config or from
 * setInputSize(). run() checks that all are present and agree before it takes a message, then
 * decodes the shaped tensor, copies the transformation and buffer metadata, and sends the result.
 */
#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include <chrono>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/LaneDetectionUtils.hpp"

namespace tavk::beta::node {

namespace lu = utilities::LaneDetectionUtils;
using Clock = std::chrono::steady_clock;

LaneDetectionParser::LaneDetectionParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
LaneDetectionParser::LaneDetectionParser(std::shared_ptr<Device> device, std::unique_ptr<LaneDetectionParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
LaneDetectionParser::~LaneDetectionParser() = default;

// Building from a head alone leaves the input size as it was, so setInputSize() has to be called
// before run() unless the size is already set.
std::shared_ptr<LaneDetectionParser> LaneDetectionParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<LaneDetectionParser>(shared_from_this());
}

std::shared_ptr<LaneDetectionParser> LaneDetectionParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<LaneDetectionParser>(shared_from_this());
}

void LaneDetectionParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void LaneDetectionParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

// Replaces the whole list. Its length is not compared with the points per lane here, because the
// two setters may be called in either order; run() compares them.
void LaneDetectionParser::setRowAnchors(const std::vector<std::int64_t>& anchors) {
    if (anchors.empty()) throw std::runtime_error("Row anchors must not be empty.");
    properties.rowAnchors = anchors;
}

void LaneDetectionParser::setGridingNum(std::int64_t gridingNum) {
    // The smallest accepted value is 2; 1, 0 and negatives throw.
    if (gridingNum < 2) throw std::runtime_error("Griding number must be greater than 1.");
    properties.gridingNum = gridingNum;
}

void LaneDetectionParser::setClsNumPerLane(std::int64_t count) {
    if (count <= 0) throw std::runtime_error("Number of points per lane must be greater than 0.");
    properties.clsNumPerLane = count;
}

// The pair is stored as width, then height, the order in which run() hands it to the decoder.
void LaneDetectionParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

bool LaneDetectionParser::runOnHost() const {
    return !getDevice() || hostRun;
}

NNArchive LaneDetectionParser::decodeModel(const ParserModel& model) {
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

NNArchive LaneDetectionParser::createNNArchive(NNModelDescription& description) {
    parser::fillPlatformFromPipeline(description, *this);
    return parser::fetchArchive(description);
}

// Keys that are missing or null leave the current setting alone, so values set by hand survive a
// head that does not mention them. Settings are applied one after another: if griding_num is
// refused, the layer name and row anchors from the same head have already been written.
void LaneDetectionParser::setConfig(const nn_archive::v1::Head& head) {
    if (head.parser != NAME) {
        throw std::runtime_error(fmt::format("The provided head is not a LaneDetectionParser head, got '{}'.", head.parser));
    }
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs != 1) {
        throw std::runtime_error(fmt::format("Only one output layer supported for LaneDetectionParser, got {} layers.", outputs));
    }
    properties.outputLayerName = head.outputs->front();
    const auto& metadata = head.metadata.metadataJson;
    if (const auto* anchors = parser::metadataValue(metadata, "row_anchors")) {
        if (!anchors->is_array()) throw std::runtime_error("row_anchors must be a list.");
        std::vector<std::int64_t> rows;
        for (const auto& anchor : *anchors) {
            // The check is on the JSON type, so 120 is accepted while 120.0, a floating-point
            // number, is refused.
            if (!anchor.is_number_integer()) throw std::runtime_error("Row anchors must be a list of integers.");
            rows.push_back(anchor.get<std::int64_t>());
        }
        // The list is passed on only after every entry has been checked, so one bad entry leaves
        // the old anchors untouched. An empty list gets through the loop and is refused by the
        // setter.
        setRowAnchors(rows);
    }
    if (const auto* grid = parser::metadataValue(metadata, "griding_num")) {
        if (!grid->is_number_integer()) throw std::runtime_error("Griding number must be an integer.");
        setGridingNum(grid->get<std::int64_t>());
    }
    if (const auto* points = parser::metadataValue(metadata, "cls_num_per_lane")) {
        if (!points->is_number_integer()) throw std::runtime_error("Number of points per lane must be an integer.");
        setClsNumPerLane(points->get<std::int64_t>());
    }
}

// The size belongs to the model's input and not to a head, which is why only this overload can set
// it. The head is applied first, so an unusable input layout or shape throws after the head's
// settings are in place.
void LaneDetectionParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
    const auto [width, height] = parser::extractInputSize(config.getConfig<nn_archive::v1::Config>().model, NAME);
    // Written without the setter's zero check, since extractInputSize() already refuses sizes
    // below 1.
    properties.inputSize = InputSize{width, height};
}

void LaneDetectionParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    if (properties.rowAnchors.empty()) throw std::runtime_error("Row anchors must be specified!");
    if (!properties.gridingNum) throw std::runtime_error("Griding number must be specified!");
    if (!properties.clsNumPerLane) throw std::runtime_error("Number of points per lane must be specified!");
    if (!properties.inputSize) {
        throw std::runtime_error("Input size must be specified! Configure it from a full NNArchive or with setInputSize().");
    }
    // Extra anchors are allowed, missing ones are not: with 56 points per lane, 56 or 60 anchors
    // pass and 55 throw. The size is cast to a signed type to match the signed count.
    if (static_cast<std::int64_t>(properties.rowAnchors.size()) < *properties.clsNumPerLane) {
        throw std::runtime_error(fmt::format("Expected at least clsNumPerLane = {} row anchors, got {} row anchors.",
                                             *properties.clsNumPerLane, properties.rowAnchors.size()));
    }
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
        // Runs until a name is known, in practice for the first message only; that name then
        // serves the rest of the run.
        if (layerName.empty()) {
            const auto names = data->getAllLayerNames();
            if (names.size() != 1) {
                throw std::runtime_error(fmt::format(
                    "LaneDetectionParser: expected 1 output layer, got {} layers. Please provide the output layer name.",
                    names.size()));
            }
            layerName = names.front();
        }
        // Unlike a flat list of values, this keeps the tensor's shape, which the decoder takes
        // alongside the values.
        const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName);
        const auto lanes = lu::decodeUfld(tensor.values, tensor.shape, properties.rowAnchors, *properties.gridingNum,
                                          *properties.clsNumPerLane, properties.inputSize->first, properties.inputSize->second);
        // The clusters message is built even when no lanes were decoded; there is no early exit
        // for an empty result.
        auto message = lu::createClustersMessage(lanes);
        if (data->transformation) message->setTransformation(*data->transformation);
        message->setBufferMetadataFrom(data.get());
        logger.debug("LaneDetectionParser created message with {} clusters", message->clusters.size());
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
