#include "tavk/pipeline/node/beta/LaneDetectionParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/LaneDetectionUtils.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::beta::node {

namespace lu = utilities::LaneDetectionUtils;

LaneDetectionParser::~LaneDetectionParser() = default;

void LaneDetectionParser::setRowAnchors(const std::vector<std::int64_t>& anchors) {
    if (anchors.empty()) throw std::runtime_error("Row anchors must not be empty.");
    properties.rowAnchors = anchors;
}

void LaneDetectionParser::setGridingNum(std::int64_t gridingNum) {
    if (gridingNum < 2) throw std::runtime_error("Griding number must be greater than 1.");
    properties.gridingNum = gridingNum;
}

void LaneDetectionParser::setClsNumPerLane(std::int64_t count) {
    if (count <= 0) throw std::runtime_error("Number of points per lane must be greater than 0.");
    properties.clsNumPerLane = count;
}

void LaneDetectionParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

void LaneDetectionParser::setConfig(const nn_archive::v1::Head& head) {
    properties.outputLayerName = parser::singleOutputLayer(head, NAME);
    const auto& metadata = head.metadata.metadataJson;
    if (const auto* anchors = parser::metadataValue(metadata, "row_anchors")) {
        if (!anchors->is_array()) throw std::runtime_error("row_anchors must be a list.");
        std::vector<std::int64_t> rows;
        for (const auto& anchor : *anchors) {
            if (!anchor.is_number_integer()) throw std::runtime_error("Row anchors must be a list of integers.");
            rows.push_back(::tavk::utility::serialization::readInteger<std::int64_t>(
                anchor, ::tavk::utility::serialization::Fraction::refused,
                [](const std::string& why) { throw std::runtime_error("Row anchor out of range: " + why); }));
        }
        setRowAnchors(rows);
    }
    if (const auto* grid = parser::metadataValue(metadata, "griding_num")) {
        if (!grid->is_number_integer()) throw std::runtime_error("Griding number must be an integer.");
        setGridingNum(::tavk::utility::serialization::readInteger<std::int64_t>(
            *grid, ::tavk::utility::serialization::Fraction::refused,
            [](const std::string& why) { throw std::runtime_error("Griding number out of range: " + why); }));
    }
    if (const auto* points = parser::metadataValue(metadata, "cls_num_per_lane")) {
        if (!points->is_number_integer()) throw std::runtime_error("Number of points per lane must be an integer.");
        setClsNumPerLane(::tavk::utility::serialization::readInteger<std::int64_t>(
            *points, ::tavk::utility::serialization::Fraction::refused,
            [](const std::string& why) { throw std::runtime_error("Number of points per lane out of range: " + why); }));
    }
}

void LaneDetectionParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
    const auto [width, height] = parser::extractInputSize(config.getConfig<nn_archive::v1::Config>().model, NAME);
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
    if (static_cast<std::int64_t>(properties.rowAnchors.size()) < *properties.clsNumPerLane) {
        throw std::runtime_error(fmt::format("Expected at least clsNumPerLane = {} row anchors, got {} row anchors.",
                                             *properties.clsNumPerLane, properties.rowAnchors.size()));
    }
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto tensor = utilities::ClassificationUtils::getShapedTensorData(*data, layerName);
        const auto lanes = lu::decodeUfld(tensor.values, tensor.shape, properties.rowAnchors, *properties.gridingNum,
                                          *properties.clsNumPerLane, properties.inputSize->first, properties.inputSize->second);
        auto message = lu::createClustersMessage(lanes);
        logger.debug("LaneDetectionParser created message with {} clusters", message->clusters.size());
        return message;
    });
}

}  // namespace tavk::beta::node
