#include "tavk/pipeline/node/beta/RegressionParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

RegressionParser::RegressionParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
RegressionParser::RegressionParser(std::shared_ptr<Device> device, std::unique_ptr<RegressionParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
RegressionParser::~RegressionParser() = default;

std::shared_ptr<RegressionParser> RegressionParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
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
    return !getDevice() || hostRun;
}

NNArchive RegressionParser::decodeModel(const ParserModel& model) {
    return parser::archiveFor(model, *this, NAME);
}

void RegressionParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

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
