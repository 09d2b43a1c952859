/*
 * Matches XFeat features between two inputs, a reference and a target, pairing their messages by
 * order of arrival. Each turn of the loop takes one message from both, compares their timestamps,
 * detects features in each and sends one message with the matches, or an empty one if either side
 * has no keypoints. The build methods configure the node before they link the inputs. A single set
 * of properties, scales and configuration serves both sides.
 */
#include "tavk/pipeline/node/beta/XFeatStereoParser.hpp"

#include <spdlog/async_logger.h>

#include <chrono>

#include "pipeline/node/beta/XFeatHead.hpp"

namespace tavk::beta::node {

namespace xu = utilities::XFeatUtils;

XFeatStereoParser::~XFeatStereoParser() = default;

// The head is applied first, so one that is refused throws before either input has been linked.
// The returned pointer shares ownership with the existing one, which lets the call be chained.
std::shared_ptr<XFeatStereoParser> XFeatStereoParser::build(Node::Output& reference, Node::Output& target,
                                                            const nn_archive::v1::Head& head) {
    setConfig(head);
    reference.link(referenceInput);
    target.link(targetInput);
    return std::static_pointer_cast<XFeatStereoParser>(shared_from_this());
}

std::shared_ptr<XFeatStereoParser> XFeatStereoParser::build(Node::Output& reference, Node::Output& target,
                                                            const ParserModel& model) {
    // The model is resolved to an archive first, and its versioned configuration selects the
    // archive form of setConfig. As in the other build, linking comes last.
    setConfig(parser::archiveFor(model, *this, NAME).getVersionedConfig());
    reference.link(referenceInput);
    target.link(targetInput);
    return std::static_pointer_cast<XFeatStereoParser>(shared_from_this());
}

void XFeatStereoParser::setInputSize(std::uint32_t width, std::uint32_t height) {
    parser::checkXFeatInputSize(width, height);
    properties.inputSize = InputSize{width, height};
}

void XFeatStereoParser::setOriginalSize(std::uint32_t width, std::uint32_t height) {
    parser::checkXFeatOriginalSize(width, height);
    properties.originalSize = InputSize{width, height};
}

void XFeatStereoParser::setConfig(const nn_archive::v1::Head& head) {
    parser::applyXFeatHead(head, NAME, properties, *currentConfig);
}

void XFeatStereoParser::setConfig(const NNArchiveVersionedConfig& config) {
    parser::applyXFeatArchive(config, NAME, properties, *currentConfig);
}

void XFeatStereoParser::run() {
    using Clock = std::chrono::steady_clock;
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), hostRun ? "host" : "device");
    XFeatStereoParserConfig config = *currentConfig;
    if (!config.validate()) throw std::runtime_error("XFeatStereoParser initial configuration is invalid.");
    const bool waitForConfig = inputConfig.getWaitForMessage();
    // Computed once and used for both images, so reference and target are treated as having the
    // same input and original sizes.
    const auto scales = parser::xfeatScales(properties);
    // Remembers whether the previous pair was close in time, so that a lasting shift is reported
    // once and not for every pair. Starting as true lets the very first pair raise the warning.
    bool inStep = true;
    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<NNData> reference;
        std::shared_ptr<NNData> target;
        {
            auto event = inputBlockEvent();
            parser::takeConfiguration(inputConfig, waitForConfig, config, logger,
                                      "XFeatStereoParser received an invalid configuration; retaining the previous configuration.",
                                      [](const XFeatStereoParserConfig& c) { return c.validate(); });
            reference = referenceInput.get<NNData>();
            target = targetInput.get<NNData>();
        }
        // If one side is missing, the message from the other is dropped with it and nothing is
        // sent.
        if (!reference || !target) continue;
        const auto afterInput = Clock::now();
        // The i-th messages of the two inputs form a pair; a lost message would shift every later
        // pair, which only their timestamps can show.
        const auto apart = reference->getTimestamp() - target->getTimestamp();
        // The difference can have either sign, hence the absolute value; a gap equal to the
        // tolerance still counts as close.
        const bool close = std::chrono::abs(apart) <= pairTolerance;
        // Warns on the change from close to apart. For the pairs close, apart, apart, close, apart
        // this gives two warnings, at the second and the fifth. A distant pair is still matched
        // and sent.
        if (!close && inStep) {
            logger.warn("XFeatStereoParser: reference {} and target {} are {} us apart; the inputs may be out of step.",
                        reference->getSequenceNum(), target->getSequenceNum(),
                        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::abs(apart)).count());
        }
        inStep = close;
        // Both images are processed before either result is tested, so the target is decoded even
        // when the reference turns out to have no keypoints.
        const auto referenceResult = parser::detectXFeat(*reference, properties, scales, config.maxKeypoints);
        const auto targetResult = parser::detectXFeat(*target, properties, scales, config.maxKeypoints);
        std::shared_ptr<TrackedFeatures> message;
        if (!referenceResult) {
            message = std::make_shared<TrackedFeatures>();
            // Without reference keypoints the message carries the reference's metadata; the other
            // branch uses the target's.
            message->setBufferMetadataFrom(reference.get());
            logger.debug("XFeatStereoParser: no reference keypoints found, sending empty TrackedFeatures message");
        } else {
            if (!targetResult) {
                message = std::make_shared<TrackedFeatures>();
                logger.debug("XFeatStereoParser: no target keypoints found, sending empty TrackedFeatures message");
            } else {
                message = xu::createTrackedFeaturesMessage(xu::matchResults(*referenceResult, *targetResult, -1.0));
                logger.debug("XFeatStereoParser created message with {} tracked features", message->trackedFeatures.size());
            }
            message->setBufferMetadataFrom(target.get());
            // Set after the metadata has been copied, so that the reference's number is the one
            // that stays. With reference 7 and target 9 the message has the target's metadata but
            // sequence number 7, whether or not the target had keypoints.
            message->setSequenceNum(reference->getSequenceNum());
        }
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(message);
        }
        logTiming(logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::beta::node
