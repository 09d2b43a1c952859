#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Splits a message group into its members, one output per member name.
class TAVK_API MessageDemux : public DeviceNodeCRTP<DeviceNode, MessageDemux, MessageDemuxProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MessageDemux";

    MessageDemux() : MessageDemux(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it) with the default record.
    explicit MessageDemux(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over a stored record `props`, without a device yet.
    explicit MessageDemux(std::unique_ptr<MessageDemuxProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~MessageDemux() override;

    /// The groups to split; blocking, up to 3 queued. Other messages are logged and skipped.
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::MessageGroup, false}}, false}};
    /// One output per member name, made on first use; members without an output of their name are not sent.
    OutputMap outputs{*this, "outputs", {"", "", {{DatatypeEnum::Buffer, true}}}};

    /// The device processor that runs the node when it runs on the device.
    void setProcessor(ProcessorType processor) { properties.processor = processor; }
    /// The processor set by setProcessor.
    ProcessorType getProcessor() const { return properties.processor; }
    /// Runs the node in a host thread instead of on the device (default false).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

    /// Sends each member of a group on the output of its name; a group lacking a member an
    /// output names is logged and its other members still go out.
    void run() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
