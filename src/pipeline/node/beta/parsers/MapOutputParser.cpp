#include "tavk/pipeline/node/beta/MapOutputParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "beta/utilities/ShapeText.hpp"
#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta::node {

namespace {

std::shared_ptr<Map2D> toMap(utilities::ClassificationUtils::ShapedTensorData tensor, bool minMaxScaling) {
    auto shape = tensor.shape;
    while (shape.size() >= 3 && shape.front() == 1) shape.erase(shape.begin());
    if (shape.size() == 3 && shape.back() == 1) shape.pop_back();
    if (shape.size() != 2) {
        throw std::runtime_error("Expected HW, NHW, or HWN with singleton N; got " + utilities::shapeText(tensor.shape) + ".");
    }
    auto& values = tensor.values;
    if (minMaxScaling) {
        if (values.empty()) throw std::runtime_error("Cannot min-max scale an empty map.");
        float low = std::numeric_limits<float>::infinity(), high = -low;
        for (const float v : values) {
            if (std::isnan(v)) continue;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        if (high != low && high >= low) {
            for (auto& v : values) v = (v - low) / (high - low);
        }
    }
    auto map = std::make_shared<Map2D>();
    map->setMap(values, shape[1], shape[0]);
    return map;
}

}  // namespace

MapOutputParser::~MapOutputParser() = default;

void MapOutputParser::setConfig(const nn_archive::v1::Head& head) {
    properties.outputLayerName =
        parser::singleOutputLayer(head, NAME, "MapOutputParser expects exactly 1 output layer, got {} layers.");
    if (const auto* scaling = parser::metadataValue(head.metadata.metadataJson, "min_max_scaling")) {
        if (!scaling->is_boolean()) throw std::runtime_error("min_max_scaling must be a boolean.");
        setMinMaxScaling(scaling->get<bool>());
    }
}

void MapOutputParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    MapOutputParserConfig config = *currentConfig;
    const bool waitForConfig = inputConfig.getWaitForMessage();
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger, "", [](const MapOutputParserConfig&) { return true; });
        },
        [&](const std::shared_ptr<NNData>& data) {
            const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
            auto map = toMap(utilities::ClassificationUtils::getShapedTensorData(*data, layerName), config.minMaxScaling);
            logger.debug("MapOutputParser created map message with size {}x{}", map->width, map->height);
            return map;
        });
}

}  // namespace tavk::beta::node
