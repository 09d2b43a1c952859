/*
 * Decodes the score, box and keypoint tensors of an SCRFD face detector, one set of three per
 * feature stride, into a detection message. The strides drive the work: run builds the layer names
 * from them, collects the tensors in stride order and pairs them with anchor grids in that same
 * order. The grids depend on input size, strides and anchor count but not on the image, so a cache
 * keeps them between messages. Thresholds come from a configuration that may change while running;
 * the geometry is read from properties for each message.
 */
#include "tavk/pipeline/node/beta/SCRFDParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <stdexcept>

#include "pipeline/node/beta/DetectionParsing.hpp"
#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/SCRFDUtils.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::beta::node {

namespace scrfd = utilities::SCRFDUtils;

namespace {

// Counts the names that hold the piece anywhere, so "score_8" and "head_score" both count for
// "score". A name counts once however often the piece occurs in it.
std::size_t countContaining(const std::vector<std::string>& names, const char* piece) {
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [&](const std::string& name) { return name.find(piece) != std::string::npos; }));
}

// Callers run this before they store a list, so a refused one leaves the previous strides in
// place. An empty list passes.
void checkStrides(const std::vector<std::int64_t>& strides) {
    for (const auto stride : strides) {
        if (stride < 1) throw std::runtime_error(fmt::format("Feature stride must be positive, got {}.", stride));
    }
}

// The anchor grids of one input size, stride list and anchor count.
struct AnchorCache {
    // One grid per stride: centers[i] belongs to strides[i], and the decoder relies on that shared
    // index.
    std::vector<std::vector<scrfd::AnchorCenter>> centers;
    // This and the next two fields are the key under which the grids were computed; a difference
    // in one of them makes centersFor compute them again.
    InputSize size{0, 0};
    std::vector<std::int64_t> strides;
    std::int64_t anchors = 0;
    // Tells a computed key from the initial values above, which could otherwise be taken for a
    // match.
    bool filled = false;

    // Returns a reference into the cache, valid until a call with another key rebuilds the grids.
    // With strides 8, 16 and 32 the first message computes three grids, and later messages reuse
    // them while size, strides and anchor count stay the same.
    const std::vector<std::vector<scrfd::AnchorCenter>>& centersFor(const InputSize& wanted, const std::vector<std::int64_t>& wantedStrides,
                                                             std::int64_t wantedAnchors) {
        if (!filled || size != wanted || strides != wantedStrides || anchors != wantedAnchors) {
            centers.clear();
            for (const auto stride : wantedStrides) {
                centers.push_back(scrfd::computeAnchorCenters(stride, wanted.first, wanted.second, wantedAnchors));
            }
            size = wanted;
            strides = wantedStrides;
            anchors = wantedAnchors;
            filled = true;
        }
        return centers;
    }
};

}  // namespace

SCRFDParser::~SCRFDParser() = default;

void SCRFDParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) throw std::runtime_error("Input size must be greater than 0.");
    properties.inputSize = InputSize{width, height};
}

// Order matters here: run collects tensors and grids in the order of this list.
void SCRFDParser::setFeatStrideFPN(const std::vector<std::int64_t>& strides) {
    checkStrides(strides);
    properties.featStrideFpn = strides;
}

void SCRFDParser::setConfig(const nn_archive::v1::Head& head) {
    parser::checkHeadParser(head, NAME);
    parser::applyDetectionThresholds(head, *currentConfig, properties.labelNames);
    const auto outputs = head.outputs.value_or(std::vector<std::string>{});
    // An empty list skips the check; run then takes the names from the first message.
    if (!outputs.empty()) {
        const auto scores = countContaining(outputs, "score");
        const auto boxes = countContaining(outputs, "bbox");
        const auto points = countContaining(outputs, "kps");
        // Two comparisons are enough to make all three counts equal. Three score, three bbox and
        // two kps layers throw. This compares counts alone; whether the names fit the strides is
        // found out in run.
        if (scores != boxes || boxes != points) {
            throw std::runtime_error(fmt::format(
                "Number of score, bbox, and kps layers should be equal, got {}, {}, and {} layers.", scores, boxes, points));
        }
    }
    properties.outputLayerNames = outputs;

    const auto& metadata = head.metadata.metadataJson;
    if (const auto* strides = parser::metadataValue(metadata, "feat_stride_fpn")) {
        if (!strides->is_array()) throw std::runtime_error("feat_stride_fpn must be a list.");
        // Collected in a local list first, so a bad entry halfway through throws without changing
        // the property.
        std::vector<std::int64_t> values;
        for (const auto& stride : *strides) {
            if (!stride.is_number_integer()) throw std::runtime_error("Feature stride must be a list of integers.");
            // The type test above has already turned away fractions and strings. What remains is
            // an integer too large for 64 signed bits, which is reported through the callback.
            values.push_back(::tavk::utility::serialization::readInteger<std::int64_t>(
                stride, ::tavk::utility::serialization::Fraction::refused,
                [](const std::string& why) { throw std::runtime_error("Feature stride out of range: " + why); }));
        }
        checkStrides(values);
        properties.featStrideFpn = std::move(values);
    }
    // As with the strides, a missing key keeps the current value, and both the type and the 64-bit
    // range are checked before the property changes.
    if (const auto* anchors = parser::metadataValue(metadata, "num_anchors")) {
        if (!anchors->is_number_integer()) throw std::runtime_error("Number of anchors must be an integer.");
        properties.numAnchors = ::tavk::utility::serialization::readInteger<std::int64_t>(
            *anchors, ::tavk::utility::serialization::Fraction::refused,
            [](const std::string& why) { throw std::runtime_error("Number of anchors out of range: " + why); });
    }
}

void SCRFDParser::setConfig(const NNArchiveVersionedConfig& config) {
    // The head comes first and the input size after it, so the head's settings are already stored
    // when the model's input is read.
    setConfig(parser::selectHead(config, NAME));
    const auto [width, height] = parser::extractInputSize(config.getConfig<nn_archive::v1::Config>().model, NAME);
    properties.inputSize = InputSize{width, height};
}

void SCRFDParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    // The current configuration, read here rather than through getProperties(), which writes.
    SCRFDParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("SCRFDParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // A copy that outlives single messages: if it is empty, the first message fills it and later
    // ones are checked against that same list.
    std::vector<std::string> layers = properties.outputLayerNames;
    // Declared outside the loop so that the grids last from one message to the next; inside the
    // lambda they would be computed for every frame.
    AnchorCache cache;

    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger, "SCRFDParser ignored an invalid runtime configuration.",
                                      [](const SCRFDParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            // Size, strides and anchor count are read once per message, so the tensor loop, the
            // cache key and the decoder all work with the same values. A changed property takes
            // effect with a later message.
            const auto inputSize = properties.inputSize;
            const auto strides = properties.featStrideFpn;
            const auto numAnchors = properties.numAnchors;
            if (layers.empty()) layers = data->getAllLayerNames();
            std::vector<std::vector<float>> scores, boxes, points;
            for (const auto stride : strides) {
                const auto suffix = std::to_string(stride);
                // Stride 8 gives "score_8", "bbox_8" and "kps_8". The positions in this array are
                // used as indices below.
                const std::string names[3] = {"score_" + suffix, "bbox_" + suffix, "kps_" + suffix};
                for (const auto& name : names) {
                    // Looked up before the tensor is read, so the error names the layer that the
                    // configured strides call for.
                    if (std::find(layers.begin(), layers.end(), name) == layers.end()) {
                        throw std::runtime_error(fmt::format("Layer {} not found in the model output.", name));
                    }
                }
                auto score = utilities::ClassificationUtils::getShapedTensorData(*data, names[0]).values;
                auto box = utilities::ClassificationUtils::getShapedTensorData(*data, names[1]).values;
                auto point = utilities::ClassificationUtils::getShapedTensorData(*data, names[2]).values;
                // The score count sets the number of candidates for this stride, and the other two
                // tensors must agree with it: 4 box values and 10 keypoint values for each. With
                // 12800 scores that means 51200 and 128000 values.
                const std::size_t n = score.size();
                if (box.size() != 4 * n) {
                    throw std::runtime_error(fmt::format("SCRFDParser: cannot reshape the {} tensor of size {} into shape ({}, {}).",
                                                         names[1], box.size(), n, 4));
                }
                if (point.size() != 10 * n) {
                    throw std::runtime_error(fmt::format("SCRFDParser: cannot reshape the {} tensor of size {} into shape ({}, {}).",
                                                         names[2], point.size(), n, 10));
                }
                // All three lists grow together, so index i means the same stride in scores,
                // boxes, points, strides and centers.
                scores.push_back(std::move(score));
                boxes.push_back(std::move(box));
                points.push_back(std::move(point));
            }
            const auto& centers = cache.centersFor(inputSize, strides, numAnchors);
            const auto faces = scrfd::computeScrfdDetections(boxes, scores, points, strides, inputSize.first, inputSize.second,
                                                             config.confidenceThreshold, config.iouThreshold,
                                                             config.maxDetections, centers);
            // Labels and names are made to the number of faces found, so they line up with the
            // boxes; with no faces they are requested for a count of 0.
            const std::size_t count = faces.boxes.size();
            auto message = utilities::DetectionUtils::createDetectionMessage(
                faces.boxes, faces.scores, {}, parser::singleClassLabels(count),
                parser::singleClassNames(count, properties.labelNames), parser::faceKeypoints(faces.keypoints), {}, {}, 0, 0);
            return parser::finishDetections(std::move(message), *data, faces.invalidBoxes, NAME, logger);
        });
}

}  // namespace tavk::beta::node
