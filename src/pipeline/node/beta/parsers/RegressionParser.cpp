/*
 * Sends the values of one output tensor as a list of predictions, in tensor order. The layer name
 * comes from the model head or is resolved when a message arrives, and there is no runtime
 * configuration to take.
 */
#include "tavk/pipeline/node/beta/RegressionParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

RegressionParser::~RegressionParser() = default;

void RegressionParser::setConfig(const nn_archive::v1::Head& head) {
    properties.outputLayerName = parser::singleOutputLayer(head, NAME);
}

void RegressionParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName);
        // At most one dimension may differ from 1. A shape of (1, 5, 1) has one such dimension and
        // gives five predictions, (1, 1) has none and gives one, and (2, 3) has two and throws. A
        // dimension of 0 counts as different from 1, so a shape of (0) passes and gives an empty
        // message.
        if (std::count_if(tensor.shape.begin(), tensor.shape.end(), [](std::uint64_t d) { return d != 1; }) >= 2) {
            throw std::runtime_error(fmt::format(
                "RegressionParser: each prediction should be a float, but the tensor of shape ({}) is still "
                "multi-dimensional after squeezing its singleton dimensions.",
                fmt::join(tensor.shape, ", ")));
        }
        auto message = std::make_shared<Predictions>();
        for (const float v : tensor.values) message->predictions.push_back(Prediction{v});
        logger.debug("RegressionParser created message with {} values", message->predictions.size());
        return message;
    });
}

}  // namespace tavk::beta::node
