#pragma once

#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"

namespace tavk::beta {

/// Base of the model-specific parser nodes: device nodes that can also run on the host, and do
/// so on QRNC2 devices, which cannot run them.
class BetaNode : public DeviceNode, public HostRunnable {
public:
    ~BetaNode() override;

    /// Moves the node to the host when its device is a QRNC2 and it is not there already.
    void buildStage1() override;

    virtual void setRunOnHost(bool runOnHost) = 0;

protected:
    using DeviceNode::DeviceNode;
};

}  // namespace tavk::beta
