#include "tavk/pipeline/node/AprilTag.hpp"

#include <spdlog/async_logger.h>

#include <chrono>
#include <exception>

#include "imageproc/vision/AprilTagDetector.hpp"
#include "imageproc/vision/GrayImage.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

using Clock = std::chrono::steady_clock;

AprilTag::AprilTag() : AprilTag(std::shared_ptr<Device>()) {}

AprilTag::AprilTag(std::unique_ptr<AprilTagProperties> props)
    : DeviceNodeCRTP(std::move(props)), initialConfig(std::make_shared<AprilTagConfig>(properties.initialConfig)) {}

AprilTag::AprilTag(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)), initialConfig(std::make_shared<AprilTagConfig>(properties.initialConfig)) {}

AprilTag::~AprilTag() = default;

void AprilTag::setWaitForConfigInput(bool wait) {
    properties.inputConfigSync = wait;
}

bool AprilTag::getWaitForConfigInput() const {
    return properties.inputConfigSync;
}

void AprilTag::setNumThreads(int numThreads) {
    properties.numThreads = numThreads;
}

int AprilTag::getNumThreads() const {
    return properties.numThreads;
}

void AprilTag::setRunOnHost(bool runOnHost) {
    hostRun = runOnHost;
}

bool AprilTag::runOnHost() const {
    return hostRun;
}

AprilTag::Properties& AprilTag::getProperties() {
    if (initialConfig) properties.initialConfig = *initialConfig;
    return properties;
}

void AprilTag::buildInternal() {
    const auto device = getDevice();
    hostRun = !device || device->getPlatform() == Platform::QRNC2 || device->getPlatform() == Platform::QRNC3;
    getLogger()->info("AprilTag node running on host: {}", hostRun);
}

void AprilTag::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    impl::AprilTagDetector detector(properties.numThreads);
    AprilTagConfig config = getProperties().initialConfig;
    const bool waitForConfig = properties.inputConfigSync;

    while (mainLoop()) {
        const auto start = Clock::now();
        std::shared_ptr<AprilTagConfig> received;
        std::shared_ptr<ImgFrame> frame;
        {
            auto blockEvent = inputBlockEvent();
            if (waitForConfig) {
                received = inputConfig.get<AprilTagConfig>();
            } else {
                auto pending = inputConfig.tryGetAll<AprilTagConfig>();
                if (!pending.empty()) received = pending.back();
            }
            frame = inputImage.get<ImgFrame>();
        }
        if (received) config = *received;
        if (!frame) continue;
        const auto afterInput = Clock::now();

        auto tags = std::make_shared<AprilTags>();
        try {
            tags->aprilTags = detector.detect(impl::grayImageOf(*frame), config);
        } catch (const std::exception& e) {
            // One bad frame (a type without a grey image, a short payload) does not end the node.
            logger->error("AprilTag detection failed: {}", e.what());
            continue;
        }
        tags->setBufferMetadataFrom(frame.get());
        tags->transformation = frame->transformation;
        auto sentConfig = std::make_shared<AprilTagConfig>(config);
        sentConfig->setBufferMetadataFrom(frame.get());

        const auto beforeSend = Clock::now();
        {
            auto blockEvent = outputBlockEvent();
            out.send(tags);
            outConfig.send(sentConfig);
            passthroughInputImage.send(frame);
        }
        logTiming(*logger, start, afterInput, beforeSend, Clock::now());
    }
}

}  // namespace tavk::node
