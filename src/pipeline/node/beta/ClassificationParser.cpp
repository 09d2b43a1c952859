#include "tavk/pipeline/node/beta/ClassificationParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include <chrono>

#include "pipeline/node/beta/ClassificationHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

namespace cu = utilities::ClassificationUtils;
using Clock = std::chrono::steady_clock;

ClassificationParser::ClassificationParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
ClassificationParser::ClassificationParser(std::shared_ptr<Device> device,
                                           std::unique_ptr<ClassificationParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
ClassificationParser::~ClassificationParser() = default;

std::shared_ptr<ClassificationParser> ClassificationParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<ClassificationParser>(shared_from_this());
}

std::shared_ptr<ClassificationParser> ClassificationParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<ClassificationParser>(shared_from_this());
}

void ClassificationParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void ClassificationParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

void ClassificationParser::setClasses(const std::vector<std::string>& classes) {
    properties.classes = classes;
    properties.nClasses = static_cast<std::int64_t>(classes.size());
}

bool ClassificationParser::runOnHost() const {
    return !getDevice() || hostRun;
}

NNArchive ClassificationParser::decodeModel(const ParserModel& model) {
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

NNArchive ClassificationParser::createNNArchive(NNModelDescription& description) {
    parser::fillPlatformFromPipeline(description, *this);
    return parser::fetchArchive(description);
}

void ClassificationParser::setConfig(const nn_archive::v1::Head& head) {
    parser::applyClassificationHead(properties, head, NAME);
}

void ClassificationParser::setConfig(const NNArchiveVersionedConfig& config) {
    setConfig(parser::selectHead(config, NAME));
}

void ClassificationParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    std::string layerName = properties.outputLayerName;
    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            auto event = inputBlockEvent();
            data = input.get<NNData>();
        }
        if (!data) continue;
        const auto afterInput = Clock::now();
        if (layerName.empty()) {
            const auto names = data->getAllLayerNames();
            if (names.size() != 1) {
                throw std::runtime_error(fmt::format(
                    "ClassificationParser: expected 1 output layer, got {} layers. Please provide the output layer name.",
                    names.size()));
            }
            layerName = names.front();
        }
        const auto values = cu::getFlattenedTensorData(*data, layerName);
        if (properties.nClasses != 0 && static_cast<std::size_t>(properties.nClasses) != values.size()) {
            throw std::runtime_error(fmt::format(
                "ClassificationParser: number of labels and scores mismatch. Provided {} class names and {} scores.",
                properties.nClasses, values.size()));
        }
        auto message = cu::createClassificationMessage(properties.classes,
                                                       cu::computeClassificationScores(values, properties.isSoftmax));
        if (data->transformation) message->transformation = data->transformation;
        message->setBufferMetadataFrom(data.get());
        logger.debug("ClassificationParser created message with {} classes", message->classes.size());
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
