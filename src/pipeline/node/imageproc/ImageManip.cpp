/*
 * Applies a configurable list of image operations to frames, on the host or on a device. The
 * setters fill the properties record, while initialConfig holds the starting operations until
 * getProperties copies them into it. buildStage1 tries these operations out before the start, and
 * run passes the shared frame loop a set of callbacks around one ImageManipFrameProcessor.
 */
#include "tavk/pipeline/node/ImageManip.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <string>
#include <vector>

#include "imageproc/ImageManipFrameProcessor.hpp"
#include "imageproc/ImageManipTransform.hpp"
#include "pipeline/node/imageproc/ImageManipLoop.hpp"

namespace tavk::node {

// The typed null picks the device constructor; a bare nullptr would fit the properties constructor
// as well.
ImageManip::ImageManip() : ImageManip(std::shared_ptr<Device>()) {}

ImageManip::ImageManip(std::unique_ptr<ImageManipProperties> props)
    : DeviceNodeCRTP(std::move(props)), initialConfig(std::make_shared<ImageManipConfig>(properties.initialConfig)) {}

ImageManip::ImageManip(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), initialConfig(std::make_shared<ImageManipConfig>()) {}

ImageManip::~ImageManip() = default;

ImageManip& ImageManip::setRunOnHost(bool runOnHost) {
    hostRun = runOnHost;
    return *this;
}

bool ImageManip::runOnHost() const {
    return hostRun;
}

ImageManip& ImageManip::setBackend(ImageManipProperties::Backend backend) {
    properties.backend = backend;
    return *this;
}

ImageManip& ImageManip::setPerformanceMode(ImageManipProperties::PerformanceMode performanceMode) {
    properties.performanceMode = performanceMode;
    return *this;
}

void ImageManip::setMaxOutputFrameSize(int maxFrameSize) {
    properties.outputFrameSize = maxFrameSize;
}

void ImageManip::setNumFramesPool(int numFramesPool) {
    properties.numFramesPool = numFramesPool;
}

void ImageManip::setMaxPoolSize(unsigned maxPoolSize) {
    properties.maxPoolSize = maxPoolSize;
}

ImageManip::Properties& ImageManip::getProperties() {
    // The application may have changed initialConfig since construction, so the record is
    // refreshed on each call. With a null initialConfig the record keeps its own configuration.
    if (initialConfig) properties.initialConfig = *initialConfig;
    return properties;
}

void ImageManip::buildStage1() {
    // Errors of the operations themselves (not of a frame) are found before the start, on an
    // input of a usual size, so the application hears of them where it made them.
    if (!initialConfig) return;
    // Working on a copy keeps the trial from altering the configuration that will really run.
    auto ops = initialConfig->base;
    std::vector<ManipOp> extra;
    try {
        impl::getFullTransform(ops, 1920, 1080, ImgFrame::Type::GRAY8, initialConfig->outputFrameType, extra);
    } catch (const std::runtime_error& e) {
        // An empty output can come from that size alone (a shift past its edge): left to the frames.
        if (std::string(e.what()) != "Output size is 0") throw;
    }
}

void ImageManip::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    impl::ImageManipFrameProcessor processor(properties, logger);
    // On the host the application's own initialConfig counts, even if the record was not refreshed
    // from it; on a device, or with no initialConfig, the record does.
    const ImageManipConfig start = runOnHost() && initialConfig ? *initialConfig : properties.initialConfig;
    const char* name = getName();
    // The callbacks refer to processor, name and logger in this scope, so loop must not keep them
    // beyond its return.
    impl::loop(
        *this, start, logger,
        [&](auto t0, auto t1, auto t2, auto t3) {
            const auto ms = [](auto d) {
                // Integer division drops the fraction: 2,900,000 ns is logged as 2 ms.
                return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
            };
            logger->trace("{} took {}ms, getting input {}ms, processing {}ms,  sending output {}ms", name, ms(t3 - t0),
                          ms(t1 - t0), ms(t2 - t1), ms(t3 - t2));
        },
        [&](const ImageManipConfig& config, const ImgFrame& frame) { return processor.build(config, frame); },
        [](std::uint64_t size) { return impl::ImageManipFrameProcessor::newFrame(size); },
        [&](const std::shared_ptr<OffsetMemory>& src, std::shared_ptr<OffsetMemory> dst) {
            return processor.process(src, std::move(dst));
        },
        [&](const ImgFrame& input, ImgFrame& output) { processor.finishFrame(input, output); });
}

}  // namespace tavk::node
