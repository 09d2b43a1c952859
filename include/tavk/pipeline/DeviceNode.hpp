#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <memory>

#include "tavk/pipeline/Properties.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace spdlog {
class logger;
}

namespace tavk {

class Device;
template <class T>
class Subnode;

/// Base of every node that can run on a device: bound to one device and described to it by
/// its properties record. A device node whose class runs on the host uses a host thread.
class TAVK_API DeviceNode : public ThreadedNode {
public:
    ~DeviceNode() override;

    bool runOnHost() const override { return false; }
    /// Nothing on the host: the device runs the node.
    void run() override {}
    /// Host-run nodes use their host logger; device-side levels go through the device.
    void setLogLevel(LogLevel level) override;
    /// The node's level: from its host logger, or as the device reports it.
    LogLevel getLogLevel() const override;

    /// The node's properties record, serialized into the pipeline schema.
    virtual Properties& getProperties();
    /// The device the node runs on; null until a pipeline binds one.
    std::shared_ptr<Device> getDevice() const { return device; }

    /// Logs at trace level how long one pass took: in all, waiting for input, processing and
    /// sending (whole milliseconds).
    void logTiming(spdlog::logger& logger, std::chrono::steady_clock::time_point start,
                   std::chrono::steady_clock::time_point afterInput, std::chrono::steady_clock::time_point beforeSend,
                   std::chrono::steady_clock::time_point afterSend) const;

protected:
    /// A node for `device` (may be null) owning `props`; `fromProperties`: made from a stored record.
    DeviceNode(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties);
    /// The same without a device yet.
    DeviceNode(std::unique_ptr<Properties> props, bool fromProperties);

    /// Binds the node to another device; only before the pipeline is built.
    void setDevice(std::shared_ptr<Device> newDevice) { device = std::move(newDevice); }

private:
    friend class PipelineImpl;
    template <class T>
    friend class Subnode;

    std::shared_ptr<Device> device;
    std::unique_ptr<Properties> properties;
};

/// A device node standing for several subnodes; log-level changes go to the subnodes.
class TAVK_API DeviceNodeGroup : public DeviceNode {
public:
    const char* getName() const override { return "DeviceNodeGroup"; }
    bool isBuiltInNode() const override { return true; }
    /// Always throws: a group has no level of its own.
    LogLevel getLogLevel() const override;
    /// Sets the level of every subnode that exists.
    void setLogLevel(LogLevel level) override;

protected:
    /// As DeviceNode's constructor.
    DeviceNodeGroup(std::shared_ptr<Device> device, std::unique_ptr<Properties> props, bool fromProperties);
};

}  // namespace tavk
