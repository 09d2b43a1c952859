/*
 * Turns the scores of one output layer into a classification message with the configured class
 * names. setConfig or setClasses fills properties, and run reads them inside
 * parser::runParserLoop, which handles input, stamping, sending and timing.
 */
#include "tavk/pipeline/node/beta/ClassificationParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include "pipeline/node/beta/ClassificationHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

namespace cu = utilities::ClassificationUtils;

ClassificationParser::~ClassificationParser() = default;

void ClassificationParser::setClasses(const std::vector<std::string>& classes) {
    properties.classes = classes;
    // The count must follow the list, since run compares the count, not the list, with the number
    // of scores.
    properties.nClasses = static_cast<std::int64_t>(classes.size());
}

void ClassificationParser::setConfig(const nn_archive::v1::Head& head) {
    parser::applyClassificationHead(properties, head, NAME);
}

void ClassificationParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto values = cu::getFlattenedTensorData(*data, layerName);
        // A class count of 0 skips this check. Otherwise 3 classes against 4 scores throws before
        // any message is built.
        if (properties.nClasses != 0 && static_cast<std::size_t>(properties.nClasses) != values.size()) {
            throw std::runtime_error(fmt::format(
                "ClassificationParser: number of labels and scores mismatch. Provided {} class names and {} scores.",
                properties.nClasses, values.size()));
        }
        auto message = cu::createClassificationMessage(properties.classes,
                                                       cu::computeClassificationScores(values, properties.isSoftmax));
        logger.debug("ClassificationParser created message with {} classes", message->classes.size());
        // Returned unstamped; the loop adds the transformation and buffer metadata.
        return message;
    });
}

}  // namespace tavk::beta::node
