#include "tavk/pipeline/node/ImageAlign.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <stdexcept>

#include "depth/ImageAlignProcessor.hpp"
#include "pipeline/node/flow/ErrorStreak.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

ImageAlign::~ImageAlign() = default;

ImageAlign& ImageAlign::setInterpolation(Interpolation interpolation) {
    properties.interpolation = interpolation;
    return *this;
}

ImageAlign& ImageAlign::setNumShaves(int numShaves) {
    properties.numShaves = numShaves;
    return *this;
}

ImageAlign& ImageAlign::setOutKeepAspectRatio(bool keep) {
    properties.outKeepAspectRatio = keep;
    return *this;
}

ImageAlign& ImageAlign::setNumFramesPool(int numFramesPool) {
    properties.numFramesPool = numFramesPool;
    return *this;
}

ImageAlign& ImageAlign::setOutputSize(int width, int height) {
    properties.alignWidth = width;
    properties.alignHeight = height;
    return *this;
}

ImageAlignProperties& ImageAlign::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

void ImageAlign::buildStage1() {
    const int w = properties.alignWidth;
    const int h = properties.alignHeight;
    if (w != 0 && h != 0 && !detail::isRectifiedSizeSupported(w, h))
        throw std::runtime_error("ImageAlign output size " + std::to_string(w) + "x" + std::to_string(h) +
                                 " is not supported");
}

void ImageAlign::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    impl::ImageAlignProcessor processor(logger.get());
    processor.setOutputSize(properties.alignWidth, properties.alignHeight);
    impl::ErrorStreak streak;
    ImageAlignConfig config = *initialConfig;
    std::shared_ptr<ImgFrame> alignTo;
    while (mainLoop()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<ImgFrame> frame;
        {
            auto event = inputBlockEvent();
            frame = input.get<ImgFrame>();
            if (auto newer = inputAlignTo.tryGet<ImgFrame>()) alignTo = newer;
            while (!alignTo) alignTo = inputAlignTo.get<ImgFrame>();
            std::shared_ptr<ImageAlignConfig> received;
            if (inputConfig.getWaitForMessage()) {
                logger->trace("Receiving ImageAlign config message!");
                received = inputConfig.get<ImageAlignConfig>();
            } else {
                received = inputConfig.tryGet<ImageAlignConfig>();
            }
            if (received) config = *received;
        }
        if (!frame) continue;
        const auto t1 = std::chrono::steady_clock::now();
        std::shared_ptr<ImgFrame> aligned;
        try {
            aligned = processor.process(*frame, *alignTo, config);
        } catch (const std::exception& e) {
            // A bad frame or calibration drops this frame only.
            streak.fail(logger.get(), e.what());
            continue;
        }
        if (!aligned) continue;
        streak.succeed();
        const auto t2 = std::chrono::steady_clock::now();
        {
            auto event = outputBlockEvent();
            outputAligned.send(aligned);
            passthroughInput.send(frame);
        }
        logTiming(*logger, t0, t1, t2, std::chrono::steady_clock::now());
    }
}

}  // namespace tavk::node
