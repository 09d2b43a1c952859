/*
 * Matches the XFeat features of each incoming frame against a reference frame kept from earlier in
 * the run. Until a trigger has stored a reference, and for frames without keypoints, it sends an
 * empty message, so an accepted input still gets one output. The setters and both setConfig forms
 * fill the properties and the starting configuration that run reads.
 */
#include "tavk/pipeline/node/beta/XFeatMonoParser.hpp"

#include <spdlog/async_logger.h>

#include <chrono>

#include "pipeline/node/beta/XFeatHead.hpp"

namespace tavk::beta::node {

namespace xu = utilities::XFeatUtils;

XFeatMonoParser::~XFeatMonoParser() = default;

void XFeatMonoParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    parser::checkXFeatInputSize(width, height);
    properties.inputSize = InputSize{width, height};
}

void XFeatMonoParser::setOriginalSize(std::uint32_t width, std::uint32_t height) {
    parser::checkXFeatOriginalSize(width, height);
    properties.originalSize = InputSize{width, height};
}

void XFeatMonoParser::setConfig(const nn_archive::v1::Head& head) {
    parser::applyXFeatHead(head, NAME, properties, *currentConfig);
}

void XFeatMonoParser::setConfig(const NNArchiveVersionedConfig& config) {
    parser::applyXFeatArchive(config, NAME, properties, *currentConfig);
}

void XFeatMonoParser::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    XFeatMonoParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("XFeatMonoParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // Worked out once, before the loop, so a size set later in the run doesn't change these
    // scales.
    const auto scales = parser::xfeatScales(properties);
    std::optional<xu::XFeatResult> reference;  // lives for this run only
    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> data;
        {
            auto event = inputBlockEvent();
            // The configuration is taken before the frame, within the same input block, so time
            // spent waiting for either counts as input time.
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "XFeatMonoParser received an invalid configuration; retaining the previous configuration.",
                                      [](const XFeatMonoParserConfig& c) { return c.validate(); });
            data = input.get<NNData>();
        }
        // No output goes out for a missing frame, and a pending trigger is left alone.
        if (!data) continue;
        const auto afterInput = Clock::now();
        auto result = parser::detectXFeat(*data, properties, scales, config.maxKeypoints);
        std::shared_ptr<TrackedFeatures> message;
        if (!result) {
            // Nothing to match or to keep: a pending trigger waits for a frame with keypoints.
            message = std::make_shared<TrackedFeatures>();
            logger.debug("XFeatMonoParser: no keypoints found, sending empty TrackedFeatures message");
        } else {
            // Without a reference there is nothing to compare with, so the first frames give an
            // empty message even when they have keypoints.
            message = reference ? xu::createTrackedFeaturesMessage(xu::matchResults(*reference, *result, -1.0))
                                : std::make_shared<TrackedFeatures>();
            logger.debug("XFeatMonoParser created message with {} tracked features", message->trackedFeatures.size());
        }
        // The output takes over the frame's metadata, in the empty case too, so a receiver can
        // relate it to its input.
        message->setBufferMetadataFrom(data.get());
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        // Testing result first keeps the trigger set when a frame has no keypoints; exchange then
        // reads and clears it in one step. Because this follows the matching and sending, a
        // trigger seen at frame 5 still has frame 5 matched against the old reference, and frame 6
        // is the first to be matched against frame 5. Moving the result is fine here, as it isn't
        // used again.
        if (result && trigger.exchange(false)) reference = std::move(result);
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
