/*
 * Base behaviour for nodes that can run on a device: it owns the node's properties and decides
 * where log levels are kept. A node running on the host uses the level of its own thread, while
 * any other asks its device by node id, which fails if no device was given. A group passes a new
 * level on to its subnodes.
 */
#include "tavk/pipeline/DeviceNode.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <stdexcept>

#include "tavk/device/Device.hpp"

namespace tavk {

DeviceNode::DeviceNode(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties)
    : device(std::move(device)), properties(std::move(props)) {
    // Checked once here, so getProperties can dereference without a test.
    if (!properties) throw std::invalid_argument("Device node properties must not be null");
    this->fromProperties = fromProperties;
}

// Leaves the device null; such a node can only use its log level while it runs on the host.
DeviceNode::DeviceNode(std::unique_ptr<Properties> props, bool fromProperties)
    : DeviceNode(nullptr, std::move(props), fromProperties) {}

DeviceNode::~DeviceNode() = default;

Properties& DeviceNode::getProperties() {
    return *properties;
}

// Device-side levels live on the device and are reached over its session.
void DeviceNode::setLogLevel(LogLevel level) {
    if (runOnHost()) {
        ThreadedNode::setLogLevel(level);
        return;
    }
    if (!device) throw std::runtime_error(fmt::format("Device node {} (id {}) has no device", getName(), id));
    device->setNodeLogLevel(id, level);
}

void DeviceNode::logTiming(spdlog::logger& logger, std::chrono::steady_clock::time_point start,
                           std::chrono::steady_clock::time_point afterInput,
                           std::chrono::steady_clock::time_point beforeSend,
                           std::chrono::steady_clock::time_point afterSend) const {
    // The arguments are not free (the name is a copy): skip them when the line is not logged.
    if (!logger.should_log(spdlog::level::trace)) return;
    // The cast drops fractions, so the parts may not add up to the total: 1.6 ms and 1.6 ms print
    // as 1 and 1, their sum as 3.
    const auto ms = [](auto span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count(); };
    logger.trace("{} took {}ms, getting input {}ms, processing {}ms,  sending output {}ms", getName(), ms(afterSend - start),
                 ms(afterInput - start), ms(beforeSend - afterInput), ms(afterSend - beforeSend));
}

LogLevel DeviceNode::getLogLevel() const {
    if (runOnHost()) return ThreadedNode::getLogLevel();
    if (!device) throw std::runtime_error(fmt::format("Device node {} (id {}) has no device", getName(), id));
    return device->getNodeLogLevel(id);
}

DeviceNodeGroup::DeviceNodeGroup(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties)
    : DeviceNode(std::move(device), std::move(props), fromProperties) {}

LogLevel DeviceNodeGroup::getLogLevel() const {
    throw std::runtime_error(
        "Cannot get log level for DeviceNodeGroup. Use getLogLevel() of a specific subnode instead.");
}

void DeviceNodeGroup::setLogLevel(LogLevel level) {
    for (auto* slot : nodeRefs) {
        // A slot may be null or refer to an empty pointer; both are passed over, as are subnodes
        // that are not ThreadedNodes.
        if (slot == nullptr || !*slot) continue;
        if (auto threaded = std::dynamic_pointer_cast<ThreadedNode>(*slot)) threaded->setLogLevel(level);
    }
}

}  // namespace tavk
