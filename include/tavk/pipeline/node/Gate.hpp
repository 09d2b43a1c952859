#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Passes or holds back the messages of its input under GateControl commands. Runs on the
/// device unless switched to the host.
class TAVK_API Gate : public DeviceNodeCRTP<DeviceNode, Gate, GateProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Gate";

    Gate() : Gate(std::shared_ptr<Device>()) {}
    /// For the pipeline's factory; a Gate made on its own has no device until adopted.
    explicit Gate(std::shared_ptr<Device> device);
    ~Gate() override;

    /// The command in force before the first one arrives: open, no count limit, no rate.
    std::shared_ptr<GateControl> initialConfig = std::make_shared<GateControl>();

    /// The messages to pass on (any Buffer kind); non-blocking with one slot, so a closed or rate-limited
    /// gate keeps only the newest message.
    Input input{*this, {"input", "", false, 1, {{DatatypeEnum::Buffer, true}}, false}};
    /// The messages the gate lets through, unchanged.
    Output output{*this, {"output", "", {{DatatypeEnum::Buffer, true}}}};
    /// GateControl commands; each replaces the one in force at once. Open with a count N passes the next N
    /// messages and then closes; open with a negative count passes every message; fps above 0 passes at
    /// most that many messages per second; closed passes nothing until the next command.
    Input inputControl{*this, {"inputControl", "", false, 4, {{DatatypeEnum::GateControl, false}}, false}};

    /// Runs the gate in a host thread instead of on the device (default false: on the device).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// The host loop: starts from a copy of initialConfig; later changes to it do not reach it.
    void run() override;

    /// Copies initialConfig into the record first.
    GateProperties& getProperties() override;

protected:
    /// Waited on together: a command may arrive while the gate waits for a message.
    std::vector<MessageQueue*> waitList{&inputControl, &input};

private:
    bool hostRun = false;
};

}  // namespace tavk::node
