/*
 * Forwards NNData messages unchanged after checking that the embeddings layer is unambiguous. No
 * tensor is read: the configured layer name only decides whether the check in run is needed.
 */
#include "tavk/pipeline/node/beta/EmbeddingsParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include "pipeline/node/beta/ParserFrame.hpp"

namespace tavk::beta::node {

EmbeddingsParser::~EmbeddingsParser() = default;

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
        // A configured name skips the check and is not looked up in the data. Without one, a
        // message with 0 or 2 layers throws.
        if (properties.outputLayerName.empty() && data->getAllLayerNames().size() != 1) {
            throw std::runtime_error(fmt::format(
                "EmbeddingsParser: Embeddings head should have only one output layer, got {} layers. Please provide the "
                "output layer name.",
                data->getAllLayerNames().size()));
        }
        logger.debug("EmbeddingsParser forwarding NNData message");
        // The same pointer goes back to the loop, which therefore skips stamping; the other layers
        // of the message travel along too.
        return data;
    });
}

}  // namespace tavk::beta::node
