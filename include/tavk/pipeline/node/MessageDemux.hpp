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
    explicit MessageDemux(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit MessageDemux(std::unique_ptr<MessageDemuxProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~MessageDemux() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::MessageGroup, false}}, false}};
    OutputMap outputs{*this, "outputs", {"", "", {{DatatypeEnum::Buffer, true}}}};

    void setProcessor(ProcessorType processor) { properties.processor = processor; }
    ProcessorType getProcessor() const { return properties.processor; }
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

    /// Sends each member of a group on the output of its name; a group lacking a member an
    /// output names is logged and its other members still go out.
    void run() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
