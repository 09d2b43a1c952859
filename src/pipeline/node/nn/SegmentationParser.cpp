/*
 * Turns the output tensor of a segmentation network into a SegmentationMask. Setup runs through
 * the setConfig overloads, which take a head directly or pick one from an archive, check it and
 * copy its settings into properties and initialConfig. Each pass of run() then adopts the newest
 * runtime configuration if it is usable, reads an NNData message, chooses and validates a tensor
 * and lets SegmentationParserUtils fill the mask. Labels, metadata and a rescaled transformation
 * are added before sending. An unusable runtime configuration is skipped with a warning, while an
 * unsuitable tensor throws out of run().
 */
#include "tavk/pipeline/node/SegmentationParser.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "pipeline/node/beta/ParserFrame.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/nn/SegmentationParserUtils.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"

namespace tavk::node {

using Clock = std::chrono::steady_clock;

namespace {

// A step of 0 has no map size; a NaN threshold compares false with everything.
bool usable(const SegmentationParserConfig& config) {
    // A negative threshold passes on purpose of the rule: run() treats -1 specially for tensors
    // with one channel.
    return config.stepSize >= 1 && !std::isnan(config.confidenceThreshold);
}

}  // namespace

SegmentationParser::SegmentationParser(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device), true) {}
SegmentationParser::SegmentationParser(std::shared_ptr<Device> device, std::unique_ptr<SegmentationParserProperties> props)
    : DeviceNodeCRTP(std::move(device), std::move(props)) {}
SegmentationParser::~SegmentationParser() = default;

// Configures before linking, so a head that belongs to another parser throws while the output is
// still unlinked.
std::shared_ptr<SegmentationParser> SegmentationParser::build(Node::Output& output, const nn_archive::v1::Head& head) {
    setConfig(head);
    output.link(input);
    return std::static_pointer_cast<SegmentationParser>(shared_from_this());
}

std::shared_ptr<SegmentationParser> SegmentationParser::build(Node::Output& output, const ParserModel& model) {
    setConfig(decodeModel(model).getVersionedConfig());
    output.link(input);
    return std::static_pointer_cast<SegmentationParser>(shared_from_this());
}

void SegmentationParser::setNNArchive(const NNArchive& archive) {
    setConfig(archive.getVersionedConfig());
}

void SegmentationParser::setNNArchiveHead(const nn_archive::v1::Head& head) {
    setConfig(head);
}

// The lambda gives the shared decoder this node's own way to fetch a model, which fills in a
// missing platform from this node's device.
NNArchive SegmentationParser::decodeModel(const ParserModel& model) {
    return parser::decodeModel(model, NAME, [this](NNModelDescription& d) { return createNNArchive(d); });
}

// A device is needed just when the description names no platform. The platform found is written
// into the description that was passed in.
NNArchive SegmentationParser::createNNArchive(NNModelDescription& description) {
    if (description.platform.empty()) {
        const auto device = getDevice();
        if (!device) throw std::runtime_error("Device is not set.");
        description.platform = device->getPlatformAsString();
    }
    return parser::fetchArchive(description);
}

// Keeps the whole archive configuration, then configures the node from the one head that
// selectHead picks out of it.
void SegmentationParser::setConfig(const NNArchiveVersionedConfig& config) {
    archiveConfig = config;
    setConfig(parser::selectHead(config, NAME, "segmentation"));
}

// Optional fields overwrite a setting where the head has them, so an earlier value survives a head
// that lacks the field. The output name is different: it is reset on each call.
void SegmentationParser::setConfig(const nn_archive::v1::Head& head) {
    if (head.parser != NAME) throw std::runtime_error("The provided head is not a SegmentationParser head.");
    // A missing list and an empty list count alike as 0 outputs. Both store an empty name, which
    // checkTensorName takes as a request for the first tensor.
    const std::size_t outputs = head.outputs ? head.outputs->size() : 0;
    if (outputs > 1) throw std::runtime_error("SegmentationParser supports only a single output.");
    properties.networkOutputName = outputs == 1 ? head.outputs->front() : std::string();
    const auto& extra = head.metadata.metadataJson;
    if (extra.is_object()) {
        if (const auto it = extra.find("classes_in_one_layer"); it != extra.end()) properties.classesInOneLayer = it->get<bool>();
    }
    if (head.metadata.backgroundClass) properties.backgroundClass = *head.metadata.backgroundClass;
    if (head.metadata.classes) properties.labels = *head.metadata.classes;
    // The threshold goes into initialConfig because a runtime configuration can replace it; the
    // settings above go into properties, which run() does not take from runtime messages.
    if (head.metadata.confThreshold) initialConfig->confidenceThreshold = static_cast<float>(*head.metadata.confThreshold);
}

// Switches the node to the host on a QRNC2 device. With no device, or on another platform, hostRun
// keeps the value it had.
void SegmentationParser::buildInternal() {
    const auto device = getDevice();
    if (!device || device->getPlatform() != Platform::QRNC2) return;
    hostRun = true;
    getLogger()->info("For QRNC2 platform, running on host.");
}

// An empty preferred name selects the first layer in the message. A name that is given but absent
// throws rather than falling back, so a misspelt name cannot yield a mask from a different tensor.
std::string checkTensorName(const NNData& data, const std::string& preferred, spdlog::logger& logger) {
    const auto names = data.getAllLayerNames();
    if (names.empty()) throw std::runtime_error("No tensors available in NNData.");
    if (preferred.empty()) {
        logger.debug("No network outputs specified, using first output only.");
        return names.front();
    }
    if (std::find(names.begin(), names.end(), preferred) != names.end()) return preferred;
    throw std::runtime_error(fmt::format("Preferred Segmentation tensor name '{}' not found in NNData outputs.", preferred));
}

// Must run before the tensor is used: run() dereferences the info right after this call and relies
// on the null check here. It is repeated for each message.
void SegmentationParser::validateTensor(const std::optional<TensorInfo>& info) const {
    if (!info) throw std::runtime_error("Tensor info for output layer is null.");
    const auto width = info->getWidth();
    const auto height = info->getHeight();
    const auto channels = info->getChannels();
    if (width == 0 || height == 0 || channels <= 0) {
        throw std::runtime_error(fmt::format(
            "Invalid tensor dimensions retrieved for segmentation. Channels: {}, height: {}, width: {}.", channels, height, width));
    }
    // Index 255 means "no class", so a 256th channel could never be told apart from it.
    if (channels > 255) throw std::runtime_error("SegmentationParser supports a maximum of 255 channels.");
    // With the classes in one layer, the channel count does not give the number of classes, so
    // labels are not compared with it. Otherwise labels, if there are any, pair one to one with
    // channels: 21 channels with 20 labels throw.
    if (properties.classesInOneLayer || properties.labels.empty()) return;
    if (properties.labels.size() != static_cast<std::size_t>(channels)) {
        throw std::runtime_error(fmt::format(
            "Number of provided labels ({}) does not match number of channels ({}).{}", properties.labels.size(), channels,
            properties.backgroundClass
                ? " Note: background_class is set to true, make sure to add a background label to the beginning of the labels list."
                : ""));
    }
}

void SegmentationParser::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    const bool classesInOneLayer = properties.classesInOneLayer;
    const std::string outputName = properties.networkOutputName;
    // Loop-local: the warning below turns it off for this run only, never in the properties.
    bool backgroundClass = properties.backgroundClass;
    // The starting configuration must be usable, because it stays in force while runtime
    // configurations are absent or refused.
    if (!currentConfig) currentConfig = initialConfig;
    if (!currentConfig) throw std::runtime_error("SegmentationParser config is not initialized.");
    if (!usable(*currentConfig)) throw std::runtime_error("SegmentationParser initial configuration is invalid.");

    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            auto event = inputBlockEvent();
            std::shared_ptr<SegmentationParserConfig> received;
            if (waitForConfig) {
                received = inputConfig.get<SegmentationParserConfig>();
                if (!received) logger.error("Invalid input config.");
            } else {
                // Takes what is waiting and keeps the last entry: with three configurations
                // queued, the third is examined and the first two are dropped.
                auto all = inputConfig.tryGetAll<SegmentationParserConfig>();
                if (!all.empty()) received = all.back();
            }
            if (received) {
                if (usable(*received)) {
                    // Stays in force for later passes until another usable configuration arrives,
                    // including when the data read below turns out to be missing.
                    currentConfig = received;
                } else {
                    logger.warn("SegmentationParser ignored an invalid runtime configuration.");
                }
            }
            data = input.get<NNData>();
            if (!data) {
                logger.error("NN Data is empty. Skipping processing.");
                continue;
            }
        }
        const auto afterInput = Clock::now();

        const auto name = checkTensorName(*data, outputName, logger);
        const auto info = data->getTensorInfo(name);
        validateTensor(info);
        const auto channels = info->getChannels();
        // The flag stays off for the rest of the run, so the warning appears once and later
        // tensors are handled without a background class as well.
        if (backgroundClass && channels <= 1) {
            logger.warn("backgroundClass is set to true, but the output tensor has {} channel. Ignoring backgroundClass setting.",
                        channels);
            backgroundClass = false;
        }
        // The sender's (or the application's) configuration object is never written.
        SegmentationParserConfig config = *currentConfig;
        auto mask = std::make_shared<SegmentationMask>();
        const utilities::SegmentationParserUtils::Logger sharedLogger = getLogger();
        if (classesInOneLayer) {
            if (info->dataType != TensorInfo::DataType::INT) {
                throw std::runtime_error("When classes_in_one_layer is true, only INT data type is supported.");
            }
            utilities::SegmentationParserUtils::copySingleLayerMaskData(*mask, *data, *info, config, sharedLogger);
        } else {
            // Applies to a threshold of exactly -1 on a single channel without a background class;
            // -1 with more channels is passed on as it is. The change is made to the local copy,
            // so the next message starts from the stored -1 again.
            if (channels == 1 && !backgroundClass && config.confidenceThreshold == -1.0f) config.confidenceThreshold = 0.0f;
            utilities::SegmentationParserUtils::computeSegmentationMask(*mask, *data, *info, config, backgroundClass, sharedLogger);
        }
        const auto beforeSend = Clock::now();
        if (!properties.labels.empty()) mask->setLabels(properties.labels);
        mask->setBufferMetadataFrom(data.get());
        // Input without a transformation gives a mask without one.
        if (data->transformation) {
            auto transformation = *data->transformation;
            // Follows the mask's coarser grid: a stepSize of 4 gives a scale of 0.25. usable() has
            // ensured that stepSize is at least 1, so the division is defined.
            const float scale = 1.0f / static_cast<float>(config.stepSize);
            transformation.addScale(scale, scale);
            // Comes after addScale so that the size recorded is the mask's real width and height.
            transformation.setSize(mask->getWidth(), mask->getHeight());
            mask->transformation = transformation;
        }
        {
            // The event object spans the sending alone; labels, metadata and transformation have
            // to be complete before this point.
            auto event = outputBlockEvent();
            out.send(mask);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::node
