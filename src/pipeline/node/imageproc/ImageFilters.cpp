/*
 * Runs a chain of image filters over a stream of frames. Before the start, the build overloads and
 * the preset call write into initialConfig; getProperties copies it into the properties record,
 * from which run creates the chain. For a frame, run first applies the configurations waiting on
 * inputConfig, then filters the frame and sends the result, so the chain changes only between
 * frames.
 */
#include "tavk/pipeline/node/ImageFilters.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include "depth/filters/FilterChain.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

// Copies the record's configuration into initialConfig, because getProperties later writes
// initialConfig back over the record; without this copy the configuration passed in would be lost.
ImageFilters::ImageFilters(std::unique_ptr<ImageFiltersProperties> props) : DeviceNodeCRTP(std::move(props)) {
    *initialConfig = properties.initialConfig;
}

ImageFilters::~ImageFilters() = default;

std::shared_ptr<ImageFilters> ImageFilters::build(Output& source, ImageFiltersPresetMode mode) {
    auto node = std::static_pointer_cast<ImageFilters>(shared_from_this());
    source.link(input);
    setDefaultProfilePreset(mode);
    return node;
}

std::shared_ptr<ImageFilters> ImageFilters::build(ImageFiltersPresetMode mode) {
    auto node = std::static_pointer_cast<ImageFilters>(shared_from_this());
    setDefaultProfilePreset(mode);
    return node;
}

void ImageFilters::setDefaultProfilePreset(ImageFiltersPresetMode mode) {
    initialConfig->setProfilePreset(mode);
}

// The platform is checked only if a device is already known; without one, the choice is stored as
// given. A refused choice leaves hostRun as it was.
void ImageFilters::setRunOnHost(bool onHost) {
    const auto device = getDevice();
    if (!onHost && device && device->getPlatform() == Platform::QRNC2) {
        throw std::runtime_error("ImageFilters: Running on device is not supported on QRNC2");
    }
    hostRun = onHost;
}

ImageFiltersProperties& ImageFilters::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

void ImageFilters::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    const auto& initial = getProperties().initialConfig;
    // Filter indices address filters of an existing chain, and at the start there is none to
    // update.
    if (!initial.filterIndices.empty()) {
        throw std::runtime_error("Initial config must describe a new filter pipeline, not an update to it.");
    }
    impl::FilterChain chain(logger.get());
    chain.reset(initial.filterParams);
    logger->debug("ImageFilters: Created a new filter pipeline with {} filters. Is passthrough: {}. Current filter "
                  "pipeline: {}",
                  chain.size(), chain.size() == 0, chain.describe());
    while (mainLoop()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<ImgFrame> frame;
        {
            auto event = inputBlockEvent();
            // Configuration taken now applies from the frame read next.
            while (auto message = inputConfig.tryGet()) {
                const auto config = std::dynamic_pointer_cast<ImageFiltersConfig>(message);
                // The continue belongs to the inner loop: a message of another type is skipped and
                // the rest of the queue is still read.
                if (!config) {
                    logger->debug("ImageFilters: Received null ImageFiltersConfig");
                    continue;
                }
                chain.apply(*config);
            }
            frame = input.get<ImgFrame>();
        }
        const auto t1 = std::chrono::steady_clock::now();
        // A message that is not a frame is dropped; the stream goes on.
        if (!frame) {
            logger->warn("ImageFilters: Input frame is nullptr");
            continue;
        }
        const auto out = chain.run(frame);
        // With no result, nothing is sent and no timing is logged for this frame.
        if (!out) continue;
        const auto t2 = std::chrono::steady_clock::now();
        {
            auto event = outputBlockEvent();
            output.send(out);
        }
        logTiming(*logger, t0, t1, t2, std::chrono::steady_clock::now());
    }
}

}  // namespace tavk::node
