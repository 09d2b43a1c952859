#include "tavk/pipeline/node/beta/ClassificationParser.hpp"

#include <spdlog/async_logger.h>

#include <fmt/format.h>

#include "pipeline/node/beta/ClassificationHead.hpp"
#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

namespace tavk::beta::node {

namespace cu = utilities::ClassificationUtils;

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
    return parser::archiveFor(model, *this, NAME);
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
    std::string outputLayer = properties.outputLayerName;
    parser::runParserLoop(*this, input, out, logger, [&](const std::shared_ptr<NNData>& data) {
        const auto& layerName = parser::layerNameOf(outputLayer, *data, NAME);
        const auto values = cu::getFlattenedTensorData(*data, layerName);
        if (properties.nClasses != 0 && static_cast<std::size_t>(properties.nClasses) != values.size()) {
            throw std::runtime_error(fmt::format(
                "ClassificationParser: number of labels and scores mismatch. Provided {} class names and {} scores.",
                properties.nClasses, values.size()));
        }
        auto message = cu::createClassificationMessage(properties.classes,
                                                       cu::computeClassificationScores(values, properties.isSoftmax));
        logger.debug("ClassificationParser created message with {} classes", message->classes.size());
        return message;
    });
}

}  // namespace tavk::beta::node
