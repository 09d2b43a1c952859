#include "tavk/pipeline/node/EdgeDetector.hpp"

namespace tavk::node {

EdgeDetector::EdgeDetector() : EdgeDetector(std::shared_ptr<Device>()) {}

EdgeDetector::EdgeDetector(std::unique_ptr<EdgeDetectorProperties> props)
    : DeviceNodeCRTP(std::move(props)), initialConfig(std::make_shared<EdgeDetectorConfig>(properties.initialConfig)) {}

EdgeDetector::EdgeDetector(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      initialConfig(std::make_shared<EdgeDetectorConfig>(properties.initialConfig)) {}

EdgeDetector::~EdgeDetector() = default;

void EdgeDetector::setMaxOutputFrameSize(int maxFrameSize) {
    properties.outputFrameSize = maxFrameSize;
}

void EdgeDetector::setNumFramesPool(int numFramesPool) {
    properties.numFramesPool = numFramesPool;
}

EdgeDetector::Properties& EdgeDetector::getProperties() {
    if (initialConfig) properties.initialConfig = *initialConfig;
    return properties;
}

}  // namespace tavk::node
