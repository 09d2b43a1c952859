#include "tavk/pipeline/DeviceNode.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tavk {

DeviceNode::DeviceNode(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties)
    : device(std::move(device)), properties(std::move(props)) {
    if (!properties) throw std::invalid_argument("Device node properties must not be null");
    this->fromProperties = fromProperties;
}

DeviceNode::DeviceNode(std::unique_ptr<Properties> props, bool fromProperties)
    : DeviceNode(nullptr, std::move(props), fromProperties) {}

DeviceNode::~DeviceNode() = default;

Properties& DeviceNode::getProperties() {
    return *properties;
}

// Device-side levels are set over the device session's RPC, which comes with the device
// session; until then a device-side node reports that it cannot be reached.
void DeviceNode::setLogLevel(LogLevel level) {
    if (runOnHost()) {
        ThreadedNode::setLogLevel(level);
        return;
    }
    throw std::runtime_error(
        fmt::format("Cannot set log level of node {} (id {}): no device session to reach it", getName(), id));
}

LogLevel DeviceNode::getLogLevel() const {
    if (runOnHost()) return ThreadedNode::getLogLevel();
    throw std::runtime_error(
        fmt::format("Cannot get log level of node {} (id {}): no device session to reach it", getName(), id));
}

DeviceNodeGroup::DeviceNodeGroup(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties)
    : DeviceNode(std::move(device), std::move(props), fromProperties) {}

LogLevel DeviceNodeGroup::getLogLevel() const {
    throw std::runtime_error(
        "Cannot get log level for DeviceNodeGroup. Use getLogLevel() of a specific subnode instead.");
}

void DeviceNodeGroup::setLogLevel(LogLevel level) {
    for (auto* slot : nodeRefs) {
        if (slot == nullptr || !*slot) continue;
        if (auto threaded = std::dynamic_pointer_cast<ThreadedNode>(*slot)) threaded->setLogLevel(level);
    }
}

}  // namespace tavk
