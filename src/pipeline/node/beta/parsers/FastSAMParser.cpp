/*
 * Turns FastSAM network outputs into a SegmentationMask, optionally steered by a point or box
 * prompt. setConfig sorts a head's output names into groups by substring and copies its metadata
 * into properties and the configuration. In each pass, run takes a runtime configuration if there
 * is one, gathers the yolo, mask and protos tensors in NCHW order and hands them to
 * computeFastsamMask. Layer names and the class count come from properties, so configuration
 * messages cannot change them.
 */
#include "tavk/pipeline/node/beta/FastSAMParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <algorithm>
#include <limits>

#include "pipeline/node/beta/KeypointHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"
#include "tavk/beta/utilities/FastSAMUtils.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/serialization/JsonInteger.hpp"

namespace tavk::beta::node {

namespace {

using Prompt = FastSAMParserConfig::Prompt;

// These words must match the ones setPrompt accepts, because getPrompt returns them and run passes
// them on to the mask computation. Any value other than POINT or BBOX reads as "everything".
const char* promptText(Prompt prompt) {
    switch (prompt) {
        case Prompt::POINT: return "point";
        case Prompt::BBOX: return "bbox";
        default: return "everything";
    }
}

// A JSON integer that fits 32 bits; anything else (floating, out of range) is refused.
bool int32Of(const nlohmann::json& value, std::int32_t& out) {
    // The type test comes first, so 5.0 is refused as a floating number even though its value is
    // whole. On refusal the output argument keeps its old value.
    if (!value.is_number_integer() ||
        ::tavk::utility::serialization::integerRefusal<std::int32_t>(value, ::tavk::utility::serialization::Fraction::refused)) {
        return false;
    }
    out = value.get<std::int32_t>();
    return true;
}

// A wrong length and a bad element throw the same text, so the message has to describe the whole
// list.
template <std::size_t N>
std::array<std::int32_t, N> int32List(const nlohmann::json& value, const char* error) {
    std::array<std::int32_t, N> out{};
    if (!value.is_array() || value.size() != N) throw std::runtime_error(error);
    for (std::size_t i = 0; i < N; ++i)
        if (!int32Of(value[i], out[i])) throw std::runtime_error(error);
    return out;
}

// Takes its argument by value, so the lists in properties keep their own order. Tensors then reach
// the mask computation in name order however the head listed them: "b_yolo", "a_yolo" becomes
// "a_yolo", "b_yolo".
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

FastSAMParser::~FastSAMParser() = default;

void FastSAMParser::setPrompt(const std::string& prompt) {
    Prompt value;
    if (prompt == "everything") {
        value = Prompt::EVERYTHING;
    } else if (prompt == "point") {
        value = Prompt::POINT;
    } else if (prompt == "bbox") {
        value = Prompt::BBOX;
    } else {
        // Matching is exact, so "Point" throws, and the current prompt stays as it was.
        throw std::runtime_error("Prompt must be one of 'everything', 'bbox', or 'point'");
    }
    currentConfig->setPrompt(value);
}

std::string FastSAMParser::getPrompt() const {
    return promptText(currentConfig->getPrompt());
}

void FastSAMParser::setNumClasses(std::int32_t numClasses) {
    if (numClasses <= 0) throw std::runtime_error("Number of classes must be greater than 0.");
    properties.numClasses = numClasses;
}

void FastSAMParser::setConfig(const nn_archive::v1::Head& head) {
    // The settings below are applied one at a time. If one throws, those before it remain in
    // effect.
    parser::checkHeadParser(head, NAME);
    std::vector<std::string> yolo;
    std::vector<std::string> masks;
    for (const auto& name : head.outputs.value_or(std::vector<std::string>{})) {
        // The two tests are independent: a name containing both parts joins both lists, and a name
        // with neither is ignored.
        if (name.find("_yolo") != std::string::npos) yolo.push_back(name);
        if (name.find("_masks") != std::string::npos) masks.push_back(name);
    }
    // An empty group keeps the names set earlier, so a head without matching outputs does not
    // erase them.
    if (!yolo.empty()) properties.yoloOutputs = yolo;
    if (!masks.empty()) properties.maskOutputs = masks;

    const auto& metadata = head.metadata;
    if (metadata.confThreshold) setConfidenceThreshold(static_cast<float>(*metadata.confThreshold));
    if (metadata.nClasses) {
        if (*metadata.nClasses < 1) throw std::runtime_error("Number of classes must be greater than 0.");
        // Capped in 64 bits before the cast, so a count of 3000000000 becomes 2147483647 instead
        // of wrapping to a negative number.
        properties.numClasses = static_cast<std::int32_t>(std::min<std::int64_t>(*metadata.nClasses, std::numeric_limits<std::int32_t>::max()));
    }
    if (metadata.iouThreshold) setIouThreshold(static_cast<float>(*metadata.iouThreshold));

    const auto& extra = metadata.metadataJson;
    if (const auto* protos = parser::metadataValue(extra, "protos_output")) {
        if (!protos->is_string()) throw std::runtime_error("protos_output must be a string.");
        properties.protosOutput = protos->get<std::string>();
    }
    if (const auto* maskConf = parser::metadataValue(extra, "mask_conf")) {
        if (!maskConf->is_number()) throw std::runtime_error("mask_conf must be a number.");
        setMaskConfidence(maskConf->get<float>());
    }
    if (const auto* points = parser::metadataValue(extra, "points")) {
        // The list is checked in full before the setter runs, so [10, 20] sets the point while
        // [10, 20.5] changes nothing.
        const auto xy = int32List<2>(*points, "Points must be a list of 2 integers.");
        setPoints(xy[0], xy[1]);
    }
    if (const auto* label = parser::metadataValue(extra, "point_label")) {
        std::int32_t value = 0;
        if (!int32Of(*label, value)) throw std::runtime_error("Point label must be an integer.");
        setPointLabel(value);
    }
    if (const auto* box = parser::metadataValue(extra, "bbox")) {
        const auto b = int32List<4>(*box, "Bounding box must be a list of 4 integers.");
        setBoundingBox(b[0], b[1], b[2], b[3]);
    }
    if (const auto* prompt = parser::metadataValue(extra, "prompt")) {
        if (!prompt->is_string()) throw std::runtime_error("Prompt must be a string.");
        setPrompt(prompt->get<std::string>());
    }
}

void FastSAMParser::run() {
    namespace cu = utilities::ClassificationUtils;
    namespace fu = utilities::FastSAMUtils;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    FastSAMParserConfig config = getProperties().initialConfig;
    if (!config.validate()) throw std::runtime_error("FastSAMParser initial configuration is invalid.");
    // Read once, so a later change of the queue's wait setting has no effect on this run.
    const bool waitForConfig = inputConfig.getWaitForMessage();
    constexpr auto nchw = TensorInfo::StorageOrder::NCHW;
    parser::runParserLoop(
        *this, input, out, logger,
        [&] {
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "FastSAMParser received an invalid configuration; retaining the previous configuration.",
                                      [](const FastSAMParserConfig& c) { return c.validate(); });
        },
        [&](const std::shared_ptr<NNData>& data) {
            const FastSAMParserConfig snapshot = config;
            std::vector<cu::ShapedTensorData> yolo;
            for (const auto& name : sorted(properties.yoloOutputs)) yolo.push_back(cu::getShapedTensorData(*data, name, nchw));
            std::vector<cu::ShapedTensorData> masks;
            // With no mask outputs configured, every layer of the message is a candidate. The
            // "mask" filter below applies to configured names as well, so one without that part is
            // dropped. The yolo list has no such fallback and stays empty when nothing is
            // configured.
            for (const auto& name : sorted(properties.maskOutputs.empty() ? data->getAllLayerNames() : properties.maskOutputs)) {
                if (name.find("mask") != std::string::npos) masks.push_back(cu::getShapedTensorData(*data, name, nchw));
            }
            const std::string protosName = properties.protosOutput.empty() ? "protos_output" : properties.protosOutput;
            const auto protos = cu::getShapedTensorData(*data, protosName, nchw);
            // Has to precede the use of shape[1] below, which is the channel count only in a 4D
            // NCHW tensor: (1, 32, 160, 160) passes 32 on.
            if (protos.shape.size() != 4) {
                throw std::runtime_error(fmt::format("FastSAM protos output '{}' must be a 4D NCHW tensor, got {} dimensions.",
                                                     protosName, protos.shape.size()));
            }
            // All prompt fields are copied whichever prompt is chosen; the text in the first one
            // tells the computation which applies.
            fu::PromptConfig prompt;
            prompt.prompt = promptText(snapshot.prompt);
            prompt.points = snapshot.points;
            prompt.pointLabel = snapshot.pointLabel;
            prompt.boundingBox = snapshot.boundingBox;
            const auto result = fu::computeFastsamMask(yolo, masks, protos, protos.shape[1], snapshot.confidenceThreshold,
                                                       properties.numClasses, snapshot.iouThreshold, snapshot.maskConfidence,
                                                       prompt);
            auto message = std::make_shared<SegmentationMask>();
            // The mask is stored with the width and height the computation returned, not with
            // sizes taken from the protos tensor here.
            message->setMask(result.mask, result.width, result.height);
            logger.debug("FastSAMParser created segmentation message with {} masks", result.numMasks);
            return message;
        });
}

}  // namespace tavk::beta::node
