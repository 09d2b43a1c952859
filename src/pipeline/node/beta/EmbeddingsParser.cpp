/*
 * Passes NNData messages through unchanged; the node's own work is to make sure that a single
 * output layer is meant. The layer name comes from a head, given directly or picked out of an
 * archive, and build() applies it before linking the input. run() counts the layers of a message
 * only when no name was configured, then sends the message on and logs the timing.
 */
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

using Clock = std::chrono::steady_clock;

EmbeddingsParser::EmbeddingsParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
EmbeddingsParser::EmbeddingsParser(std::shared_ptr<Device> device, std::unique_ptr<EmbeddingsParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
EmbeddingsParser::~EmbeddingsParser() = default;

// The head is applied before the link is made, so a refused head throws with the input still
// unlinked. shared_from_this() needs the node to be owned by a shared_ptr already.
std::shared_ptr<EmbeddingsParser> EmbeddingsParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<EmbeddingsParser>(shared_from_this());
}

std::shared_ptr<EmbeddingsParser> EmbeddingsParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<EmbeddingsParser>(shared_from_this());
}

void EmbeddingsParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void EmbeddingsParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

// Without a device the answer is true whatever hostRun says.
bool EmbeddingsParser::runOnHost() const {
    return !getDevice() || hostRun;
}

NNArchive EmbeddingsParser::decodeModel(const ParserModel& model) {
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

// The platform is filled in first because the zoo lookup works from this description.
NNArchive EmbeddingsParser::createNNArchive(NNModelDescription& description) {
    parser::fillPlatformFromPipeline(description, *this);
    return parser::fetchArchive(description);
}

void EmbeddingsParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

// A head without an outputs list counts as 0 layers and is refused like an empty list. The name is
// written after both checks, so a refused head leaves the earlier one in place.
void EmbeddingsParser::setConfig(const nn_archive::v1::Head& head) {
    if (head.parser != NAME) {
        throw std::runtime_error(fmt::format("The provided head is not an EmbeddingsParser head, got '{}'.", head.parser));
    }
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs != 1) {
        throw std::runtime_error(fmt::format("Embeddings head should have only one output layer, got {} layers.", outputs));
    }
    properties.outputLayerName = head.outputs->front();
}

void EmbeddingsParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            // The inner scope ends the event as soon as the message is taken, so it covers the
            // wait and not the work that follows.
            auto event = inputBlockEvent();
            data = input.get<NNData>();
        }
        if (!data) continue;
        const auto afterInput = Clock::now();
        // With a configured name, a message of three layers passes; with an empty name the same
        // message throws and ends run().
        if (properties.outputLayerName.empty() && data->getAllLayerNames().size() != 1) {
            throw std::runtime_error(fmt::format(
                "EmbeddingsParser: Embeddings head should have only one output layer, got {} layers. Please provide the "
                "output layer name.",
                data->getAllLayerNames().size()));
        }
        logger.debug("EmbeddingsParser forwarding NNData message");
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            // The received pointer itself is sent, so receivers share the message with anyone else
            // who holds it.
            out.send(data);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
