#pragma once

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk::node {

/// Groups messages of its inputs whose timestamps lie close together into one message group.
class Sync : public DeviceNodeCRTP<DeviceNode, Sync, SyncProperties>, public HostRunnable {
public:
    static constexpr const char* NAME = "Sync";

    Sync() : Sync(std::shared_ptr<Device>()) {}
    explicit Sync(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit Sync(std::unique_ptr<SyncProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Sync() override;

    InputMap inputs{*this, "inputs", {"", "", false, 10, {{DatatypeEnum::Buffer, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::MessageGroup, false}}}};

    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }

private:
    bool hostRun = false;
};

}  // namespace tavk::node
