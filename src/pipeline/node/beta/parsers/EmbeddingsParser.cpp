#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include "pipeline/node/beta/ParserFrame.hpp"

namespace tavk::beta::node {

EmbeddingsParser::EmbeddingsParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
EmbeddingsParser::EmbeddingsParser(std::shared_ptr<Device> device, std::unique_ptr<EmbeddingsParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
EmbeddingsParser::~EmbeddingsParser() = default;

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

bool EmbeddingsParser::runOnHost() const {
    return !getDevice() || hostRun;
}

NNArchive EmbeddingsParser::decodeModel(const ParserModel& model) {
    return parser::archiveFor(model, *this, NAME);
}

void EmbeddingsParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

void EmbeddingsParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs != 1) {
        throw std::runtime_error(fmt::format("Embeddings head should have only one output layer, got {} layers.", outputs));
    }
    properties.outputLayerName = head.outputs->front();
}

void EmbeddingsParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        if (properties.outputLayerName.empty() && data->getAllLayerNames().size() != 1) {
            throw std::runtime_error(fmt::format(
                "EmbeddingsParser: Embeddings head should have only one output layer, got {} layers. Please provide the "
                "output layer name.",
                data->getAllLayerNames().size()));
        }
        logger.debug("EmbeddingsParser forwarding NNData message");
        return data;
    });
}

}  // namespace tavk::beta::node
