#include "tavk/pipeline/node/FeatureTracker.hpp"

namespace tavk::node {

FeatureTracker::FeatureTracker() : FeatureTracker(std::shared_ptr<Device>()) {}

FeatureTracker::FeatureTracker(std::unique_ptr<FeatureTrackerProperties> props)
    : DeviceNodeCRTP(std::move(props)),
      initialConfig(std::make_shared<FeatureTrackerConfig>(properties.initialConfig)) {}

FeatureTracker::FeatureTracker(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      initialConfig(std::make_shared<FeatureTrackerConfig>(properties.initialConfig)) {}

FeatureTracker::~FeatureTracker() = default;

void FeatureTracker::setHardwareResources(int numShaves, int numMemorySlices) {
    properties.numShaves = numShaves;
    properties.numMemorySlices = numMemorySlices;
}

FeatureTracker::Properties& FeatureTracker::getProperties() {
    if (initialConfig) properties.initialConfig = *initialConfig;
    return properties;
}

}  // namespace tavk::node
