/*
 * Turns each NNData message into a Predictions message holding one Prediction per value of a
 * single tensor. Both build overloads and the archive setters end in the setConfig that takes a
 * head, which stores the name of the output layer in properties; run starts from that name. The
 * loop is written out here instead of going through parser::runParserLoop, so a change to input,
 * metadata or timing there does not reach this node.
 */
#include "tavk/pipeline/node/beta/RegressionParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

using Clock = std::chrono::steady_clock;

RegressionParser::RegressionParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
RegressionParser::RegressionParser(std::shared_ptr<Device> device, std::unique_ptr<RegressionParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
RegressionParser::~RegressionParser() = default;

std::shared_ptr<RegressionParser> RegressionParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    // The head is applied before the link, so a refused head throws with the output still
    // unlinked.
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<RegressionParser>(shared_from_this());
}

std::shared_ptr<RegressionParser> RegressionParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<RegressionParser>(shared_from_this());
}

void RegressionParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void RegressionParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

bool RegressionParser::runOnHost() const {
    // With no device the answer is host, whatever hostRun says.
    return !getDevice() || hostRun;
}

NNArchive RegressionParser::decodeModel(const ParserModel& model) {
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

NNArchive RegressionParser::createNNArchive(NNModelDescription& description) {
    // Must come before the fetch, which takes the description as const and so needs the platform
    // already in it.
    parser::fillPlatformFromPipeline(description, *this);
    return parser::fetchArchive(description);
}

void RegressionParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

void RegressionParser::setConfig(const nn_archive::v1::Head& head) {
    if (head.parser != NAME) {
        throw std::runtime_error(fmt::format("The provided head is not a RegressionParser head, got '{}'.", head.parser));
    }
    // A head with no outputs list counts as 0 layers and is refused like an empty one, so front()
    // below is reached with exactly one name.
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs != 1) {
        throw std::runtime_error(fmt::format("Only one output layer supported for RegressionParser, got {} layers.", outputs));
    }
    properties.outputLayerName = head.outputs->front();
}

void RegressionParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // A local copy: a name found from the first message lasts for this run and is not written back
    // to properties.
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
        // Without a configured name, the first message must have exactly one layer. Its name is
        // kept, so later messages are read by that name and their layer count is not checked.
        if (layerName.empty()) {
            const auto names = data->getAllLayerNames();
            if (names.size() != 1) {
                throw std::runtime_error(fmt::format(
                    "RegressionParser: expected 1 output layer, got {} layers. Please provide the output layer name.",
                    names.size()));
            }
            layerName = names.front();
        }
        const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName);
        // Dimensions of 1 carry no layout, so at most one other dimension may remain. Shape (1, 4,
        // 1) has one and gives 4 predictions, (1, 1) has none and gives 1, while (2, 3) has two
        // and throws.
        if (std::count_if(tensor.shape.begin(), tensor.shape.end(), [](std::uint64_t d) { return d != 1; }) >= 2) {
            throw std::runtime_error(fmt::format(
                "RegressionParser: each prediction should be a float, but the tensor of shape ({}) is still "
                "multi-dimensional after squeezing its singleton dimensions.",
                fmt::join(tensor.shape, ", ")));
        }
        auto message = std::make_shared<Predictions>();
        for (const float v : tensor.values) message->predictions.push_back(Prediction{v});
        if (data->transformation) message->transformation = data->transformation;
        message->setBufferMetadataFrom(data.get());
        logger.debug("RegressionParser created message with {} values", message->predictions.size());
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
