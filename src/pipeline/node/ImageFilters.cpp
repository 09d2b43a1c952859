#include "tavk/pipeline/node/ImageFilters.hpp"

#include <spdlog/async_logger.h>

#include <stdexcept>

#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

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

// The filters themselves come with the depth post-processing; until then the chain is kept
// as configured and every frame passes through as it came.
void ImageFilters::run() {
    getLogger()->info("{} running on {}.", getName(), runOnHost() ? "host" : "device");
    if (!getProperties().initialConfig.filterIndices.empty()) {
        throw std::runtime_error("Initial config must describe a new filter pipeline, not an update to it.");
    }
    while (mainLoop()) {
        std::shared_ptr<ImgFrame> frame;
        {
            auto event = inputBlockEvent();
            while (inputConfig.tryGet<ImageFiltersConfig>()) {
            }
            frame = input.get<ImgFrame>();
        }
        if (!frame) {
            getLogger()->error("ImageFilters: Input frame is nullptr");
            break;
        }
        auto event = outputBlockEvent();
        output.send(frame);
    }
}

}  // namespace tavk::node
