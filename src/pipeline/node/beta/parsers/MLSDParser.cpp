#include "tavk/pipeline/node/beta/MLSDParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <limits>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/MLSDUtils.hpp"

namespace tavk::beta::node {

MLSDParser::~MLSDParser() = default;

void MLSDParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

std::pair<std::uint32_t, std::uint32_t> MLSDParser::getInputSize() const {
    return properties.inputSize;
}

void MLSDParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    const std::size_t count = head.outputs ? head.outputs->size() : 0;
    if (count != 2) throw std::runtime_error(fmt::format("Only two output layers are supported for MLSDParser, got {} layers.", count));
    for (const auto& name : *head.outputs) {
        if (name.find("tpMap") != std::string::npos) {
            properties.outputLayerTPMap = name;
        } else if (name.find("heat") != std::string::npos) {
            properties.outputLayerHeat = name;
        }
    }
    const auto& metadata = head.metadata.metadataJson;
    if (const auto* topK = parser::metadataValue(metadata, "topk_n")) {
        if (!topK->is_number_integer()) throw std::runtime_error("topk_n must be an integer.");
        // Beyond 32 bits a count would wrap into another one: saturate, so huge means "all".
        const auto wide = topK->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                           topK->get<std::uint64_t>(), std::numeric_limits<std::int32_t>::max()))
                                                     : topK->get<std::int64_t>();
        setTopK(static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max())));
    }
    if (const auto* score = parser::metadataValue(metadata, "score_thr")) {
        if (!score->is_number()) throw std::runtime_error("score_thr must be a float.");
        setScoreThreshold(score->get<float>());
    }
    if (const auto* distance = parser::metadataValue(metadata, "dist_thr")) {
        if (!distance->is_number()) throw std::runtime_error("dist_thr must be a float.");
        setDistanceThreshold(distance->get<float>());
    }
}

void MLSDParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
    const auto [width, height] = parser::extractInputSize(config.getConfig<nn_archive::v1::Config>().model, NAME);
    properties.inputSize = InputSize{width, height};
}

void MLSDParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    MLSDParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("MLSDParser initial configuration is invalid.");
    if (properties.outputLayerTPMap.empty()) {
        throw std::runtime_error(
            "Output layer containing the tpMap tensor is not set. Please use setOutputLayerTPMap method or correct NN archive.");
    }
    if (properties.outputLayerHeat.empty()) {
        throw std::runtime_error(
            "Output layer containing the heat tensor is not set. Please use setOutputLayerHeat method or correct NN archive.");
    }
    const bool waitForConfig = inputConfig.getWaitForMessage();
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "MLSDParser received an invalid configuration; retaining the previous configuration.",
                                      [](const MLSDParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            namespace cu = utilities::ClassificationUtils;
            const auto tpMap = cu::getShapedTensorData(*data, properties.outputLayerTPMap, TensorInfo::StorageOrder::NCHW);
            const auto heat = cu::getFlattenedTensorData(*data, properties.outputLayerHeat);
            const auto lines = utilities::MLSDUtils::computeMlsdLines(tpMap.values, tpMap.shape, heat, config.topK,
                                                                      config.scoreThreshold, config.distanceThreshold,
                                                                      properties.inputSize.first, properties.inputSize.second);
            auto message = utilities::MLSDUtils::createLinesMessage(lines);
            logger.debug("MLSDParser created message with {} lines", message->lines.size());
            return message;
        });
}

}  // namespace tavk::beta::node
