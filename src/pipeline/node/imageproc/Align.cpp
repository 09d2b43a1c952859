#include "tavk/pipeline/node/Align.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include "depth/AlignProcessor.hpp"
#include "pipeline/node/flow/ErrorStreak.hpp"
#include "tavk/device/Device.hpp"

namespace tavk::node {

Align::~Align() = default;

Align& Align::setInterpolation(Interpolation interpolation) {
    const auto value = static_cast<std::int32_t>(interpolation);
    if (value < -1 || value > 2) throw std::invalid_argument("Unsupported Align interpolation");
    properties.interpolation = interpolation;
    return *this;
}

Align& Align::setNumFramesPool(int numFramesPool) {
    properties.numFramesPool = numFramesPool;
    return *this;
}

AlignProperties& Align::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

void Align::buildStage1() {
    if (hostRun) return;
    const auto device = getDevice();
    if (device && device->getPlatform() == Platform::QRNC2) {
        getLogger()->info("Align is not supported on the QRNC2 device, running on host instead.");
        hostRun = true;
    }
}

void Align::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    impl::AlignProcessor processor(logger.get());
    impl::ErrorStreak streak;
    AlignConfig config = *initialConfig;
    while (mainLoop()) {
        std::shared_ptr<ADatatype> message;
        std::shared_ptr<ADatatype> alignTo;
        std::chrono::steady_clock::time_point start;
        {
            auto event = inputBlockEvent();
            message = input.get<ADatatype>();
            if (!processor.hasAlignTo() || inputAlignTo.getWaitForMessage()) {
                alignTo = inputAlignTo.get<ADatatype>();
            } else {
                alignTo = inputAlignTo.tryGet<ADatatype>();
            }
            const auto received = inputConfig.getWaitForMessage() ? inputConfig.get<ADatatype>() : inputConfig.tryGet<ADatatype>();
            if (auto newConfig = std::dynamic_pointer_cast<AlignConfig>(received)) config = *newConfig;
            start = std::chrono::steady_clock::now();
        }
        std::shared_ptr<ADatatype> aligned;
        try {
            aligned = processor.process(message, alignTo, config, properties.interpolation);
        } catch (const std::exception& e) {
            // One bad message must not stop the pipeline: it is dropped.
            streak.fail(logger.get(), e.what());
            continue;
        }
        streak.succeed();
        logger->trace("Generic align step took {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count());
        auto event = outputBlockEvent();
        outputAligned.send(aligned);
        passthroughInput.send(message);
    }
}

}  // namespace tavk::node
