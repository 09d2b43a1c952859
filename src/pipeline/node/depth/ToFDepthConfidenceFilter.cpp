/*
 * Filters time-of-flight depth by a confidence worked out from depth and amplitude frames, and
 * sends the filtered depth with that confidence. Each round of run drains the waiting
 * configurations, takes one frame from both inputs and passes the pair to filterDepthByConfidence
 * with the current threshold. The threshold comes from initialConfig at the start and afterwards
 * from messages, so editing initialConfig while the loop runs has no effect on it.
 */
#include "tavk/pipeline/node/ToFDepthConfidenceFilter.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include "depth/ToFConfidence.hpp"
#include "depth/filters/DepthFilter.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

// Copies the given configuration into initialConfig; otherwise getProperties would replace it with
// the defaults.
ToFDepthConfidenceFilter::ToFDepthConfidenceFilter(std::unique_ptr<ToFDepthConfidenceFilterProperties> props)
    : DeviceNodeCRTP(std::move(props)) {
    *initialConfig = properties.initialConfig;
}

ToFDepthConfidenceFilter::~ToFDepthConfidenceFilter() = default;

std::shared_ptr<ToFDepthConfidenceFilter> ToFDepthConfidenceFilter::build(Output& depthSource, Output& amplitudeSource,
                                                                          ImageFiltersPresetMode mode) {
    auto node = std::static_pointer_cast<ToFDepthConfidenceFilter>(shared_from_this());
    depthSource.link(depth);
    amplitudeSource.link(amplitude);
    setDefaultProfilePreset(mode);
    return node;
}

std::shared_ptr<ToFDepthConfidenceFilter> ToFDepthConfidenceFilter::build(ImageFiltersPresetMode mode) {
    auto node = std::static_pointer_cast<ToFDepthConfidenceFilter>(shared_from_this());
    setDefaultProfilePreset(mode);
    return node;
}

void ToFDepthConfidenceFilter::setDefaultProfilePreset(ImageFiltersPresetMode mode) {
    initialConfig->setProfilePreset(mode);
}

void ToFDepthConfidenceFilter::setRunOnHost(bool onHost) {
    const auto device = getDevice();
    // Asking for the device is refused only if the platform is known to be QRNC2. With no device
    // set, the request is accepted.
    if (!onHost && device && device->getPlatform() == Platform::QRNC2) {
        throw std::runtime_error("DepthConfidenceFilter: Running on device is not supported on QRNC2");
    }
    hostRun = onHost;
}

ToFDepthConfidenceFilterProperties& ToFDepthConfidenceFilter::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

void ToFDepthConfidenceFilter::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    float threshold = getProperties().initialConfig.confidenceThreshold;
    while (mainLoop()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<ImgFrame> depthFrame, amplitudeFrame;
        {
            auto event = inputBlockEvent();
            // Empties the queue, so the newest configuration wins: with 0.1 and 0.3 waiting, 0.3
            // applies. Messages of another type are taken out and ignored. One that arrives while
            // the loop waits for frames below counts from the next round.
            while (auto message = inputConfig.tryGet()) {
                if (const auto config = std::dynamic_pointer_cast<ToFDepthConfidenceFilterConfig>(message)) {
                    threshold = config->confidenceThreshold;
                }
            }
            depthFrame = depth.get<ImgFrame>();
            amplitudeFrame = amplitude.get<ImgFrame>();
            // A null frame ends the loop, whereas a pair with an unsuitable layout is merely
            // dropped further down.
            if (!depthFrame || !amplitudeFrame) {
                logger->error("DepthConfidenceFilter: Input frame is nullptr");
                break;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        // At zero the filter is bypassed: both input frames are passed on as they are, so the
        // confidence output carries the amplitude frame.
        if (threshold == 0.0f) {
            auto event = outputBlockEvent();
            filteredDepth.send(depthFrame);
            confidence.send(amplitudeFrame);
            continue;
        }
        impl::ConfidenceOutputs out;
        try {
            out = impl::filterDepthByConfidence(*depthFrame, *amplitudeFrame, threshold);
        } catch (const impl::FrameLayoutError& e) {
            // Other exceptions from the filter are not caught and leave run.
            logger->warn("{}; pair dropped", e.what());
            continue;
        }
        const auto t2 = std::chrono::steady_clock::now();
        {
            auto event = outputBlockEvent();
            filteredDepth.send(out.filteredDepth);
            confidence.send(out.confidence);
        }
        logTiming(*logger, t0, t1, t2, std::chrono::steady_clock::now());
    }
}

}  // namespace tavk::node
