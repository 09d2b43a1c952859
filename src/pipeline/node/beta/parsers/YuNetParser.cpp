/*
 * Turns the loc, conf and iou tensors of a YuNet network into a face detection message. The
 * setConfig() overloads and setInputSize() fill the properties. run() copies the layer names and
 * thresholds into locals, then its loop takes runtime configuration in one callback and decodes a
 * message in the other. Decoding finds the three layers, checks their sizes against each other,
 * builds anchors for the input size and passes the results to the shared detection helpers. An
 * input size has to be set before the first message is decoded, or that callback throws.
 */
#include "tavk/pipeline/node/beta/YuNetParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <stdexcept>

#include "pipeline/node/beta/DetectionParsing.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/YuNetUtils.hpp"

namespace tavk::beta::node {

namespace {

// The configured name when set (it must exist), else the single tensor whose name begins with
// `prefix`; the choice is kept in `name` for the rest of the run.
const std::string& resolveLayer(std::string& name, const std::vector<std::string>& layers, const char* prefix) {
    // After a successful prefix search `name` is no longer empty, so later messages take this
    // branch and the layer must still be present in each of them.
    if (!name.empty()) {
        if (std::find(layers.begin(), layers.end(), name) == layers.end()) {
            throw std::runtime_error(fmt::format("Layer {} not found in the model output.", name));
        }
        return name;
    }
    std::vector<std::string> candidates;
    for (const auto& layer : layers)
        if (layer.rfind(prefix, 0) == 0) candidates.push_back(layer);
    // Zero or several matches both throw, because picking one of several could decode the wrong
    // tensor; the user then has to configure the name.
    if (candidates.empty()) throw std::runtime_error(fmt::format("No {} layer candidates found in the model output.", prefix));
    if (candidates.size() > 1) {
        throw std::runtime_error(fmt::format("Multiple {} layer candidates found in the model output.", prefix));
    }
    name = candidates.front();
    return name;
}

// Guards the flat tensors before they are read as rows. With 100 iou values, loc must hold 100 *
// 14 = 1400 values and conf 100 * 2 = 200.
void requireRows(const std::string& name, std::size_t values, std::size_t rows, std::size_t perRow) {
    if (values != rows * perRow) {
        throw std::runtime_error(fmt::format("YuNetParser: cannot reshape the {} tensor of size {} into shape ({}, {}).", name,
                                             values, rows, perRow));
    }
}

}  // namespace

YuNetParser::~YuNetParser() = default;

void YuNetParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    // Rejecting zero here leaves the earlier size in place, since nothing has been stored yet.
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

// Takes thresholds, label names and layer names from one archive head. Without an output list the
// layer names keep their earlier values, and an empty one is later resolved by prefix in run().
void YuNetParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    parser::applyDetectionThresholds(head, *currentConfig, properties.labelNames);
    if (!head.outputs) return;
    for (const auto& name : *head.outputs) {
        // The substring may sit anywhere in the name, and the tests run in order, so a name
        // containing both "loc" and "conf" counts as loc. If two names match the same kind, the
        // later one wins.
        if (name.find("loc") != std::string::npos) {
            properties.locOutputLayerName = name;
        } else if (name.find("conf") != std::string::npos) {
            properties.confOutputLayerName = name;
        } else if (name.find("iou") != std::string::npos) {
            properties.iouOutputLayerName = name;
        } else {
            throw std::runtime_error(
                fmt::format("Unexpected output layer {}. Only loc, conf, and iou output layers are supported.", name));
        }
    }
}

// The head is applied first, then the input size from the model description replaces any size set
// before.
void YuNetParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
    const auto [width, height] = parser::extractInputSize(config.getConfig<nn_archive::v1::Config>().model, NAME);
    properties.inputSize = InputSize{width, height};
}

void YuNetParser::run() {
    namespace yunet = utilities::YuNetUtils;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    YuNetParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("YuNetParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // Resolved names are written into these copies, so a name found by prefix lasts for this run
    // and leaves the properties untouched.
    std::string locName = properties.locOutputLayerName;
    std::string confName = properties.confOutputLayerName;
    std::string iouName = properties.iouOutputLayerName;
    std::vector<std::array<float, 4>> anchors;
    std::optional<InputSize> anchorsFor;

    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger, "YuNetParser ignored an invalid runtime configuration.",
                                      [](const YuNetParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            // Read anew for each message, so a changed size is picked up by the anchor check
            // below.
            const auto inputSize = properties.inputSize;
            if (!inputSize) {
                throw std::runtime_error(
                    "YuNetParser: the input size is not set. Configure the parser from an NNArchive or with setInputSize().");
            }
            const auto layers = data->getAllLayerNames();
            const auto& loc = resolveLayer(locName, layers, "loc");
            const auto& conf = resolveLayer(confName, layers, "conf");
            const auto& iou = resolveLayer(iouName, layers, "iou");
            const auto locValues = utilities::ClassificationUtils::getShapedTensorData(*data, loc).values;
            const auto confValues = utilities::ClassificationUtils::getShapedTensorData(*data, conf).values;
            const auto iouValues = utilities::ClassificationUtils::getShapedTensorData(*data, iou).values;
            // The iou tensor has one value per anchor, so its length sets the row count for the
            // other two.
            const std::size_t n = iouValues.size();
            requireRows(loc, locValues.size(), n, 14);
            requireRows(conf, confValues.size(), n, 2);
            // Anchors depend just on the input size and are kept between messages. `anchorsFor`
            // starts empty, which differs from a set size, so the first message builds them.
            if (anchorsFor != inputSize) {
                anchors = yunet::generateAnchors(inputSize->first, inputSize->second);
                anchorsFor = inputSize;
            }
            const auto faces = yunet::computeYuNetDetections(locValues, confValues, iouValues, anchors, inputSize->first,
                                                             inputSize->second, config.confidenceThreshold,
                                                             config.iouThreshold, config.maxDetections);
            // Labels and names are sized by the returned boxes, not by n, so that they stay
            // parallel to the boxes and scores.
            const std::size_t count = faces.boxes.size();
            auto message = utilities::DetectionUtils::createDetectionMessage(
                faces.boxes, faces.scores, {}, parser::singleClassLabels(count),
                parser::singleClassNames(count, properties.labelNames), parser::faceKeypoints(faces.keypoints), {}, {}, 0, 0);
            return parser::finishDetections(std::move(message), *data, faces.invalidBoxes, NAME, logger);
        });
}

}  // namespace tavk::beta::node
