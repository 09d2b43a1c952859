#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Message source that sends the message it received again and again at a set rate.
class TAVK_API BenchmarkOut : public DeviceNodeCRTP<DeviceNode, BenchmarkOut, BenchmarkOutProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "BenchmarkOut";

    BenchmarkOut() : BenchmarkOut(std::shared_ptr<Device>()) {}

    /// The received message sent again and again, `setNumMessagesToSend` times at `setFps` per second.
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
    /// The one message to repeat; only the first message read is used.
    Input input{*this, {"input", "", true, 1, {{DatatypeEnum::Buffer, true}}, false}};

    /// -1 sends without end.
    void setNumMessagesToSend(std::int32_t count) { properties.numMessages = count; }
    /// 0 or less sends as fast as possible.
    void setFps(float fps) { properties.fps = fps; }
    /// Runs the node in a host thread instead of on the device (default false).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// Reads one message, then sends it (an image frame as a fresh frame sharing its pixels,
    /// stamped now) until the count is reached, paced from the start time.
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, BenchmarkOut, BenchmarkOutProperties>;
    /// For DeviceNodeCRTP::create: the node for `device` (null: bound when a pipeline adopts it), sending
    /// without end (-1) and without pause (fps 0).
    explicit BenchmarkOut(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
