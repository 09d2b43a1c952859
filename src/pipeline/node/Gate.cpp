#include "tavk/pipeline/node/Gate.hpp"

namespace tavk::node {

Gate::Gate(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

Gate::~Gate() = default;

GateProperties& Gate::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

}  // namespace tavk::node
