#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <optional>

#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace tavk {
class Buffer;
class MessageGroup;
}  // namespace tavk

namespace tavk::node {

/// Base of host nodes that handle their inputs one synchronised set at a time: the inputs
/// belong to a Sync child, and `handleGroup` gets each group it makes. A subclass names itself
/// (NodeCRTP<HostNode, Derived>) and implements `handleGroup`.
class TAVK_API HostNode : public ThreadedHostNode {
public:
    ~HostNode() override;

    /// The Sync child that groups the messages of `inputs` by timestamp; its groups arrive on `input`.
    Subnode<Sync> sync{*this, "sync"};
    /// One input per name, made on first use (the Sync child's inputs).
    InputMap& inputs;
    /// The synchronised groups from the Sync child.
    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::MessageGroup, false}}, false}};
    /// Where the results of `handleGroup` go.
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};

    /// Where the Sync child runs; on the host unless set.
    void setSyncOnHost(bool onHost) { syncOnHost = onHost; }
    /// The value given to setSyncOnHost; empty when never set (the child then runs on the host).
    std::optional<bool> getSyncOnHost() const { return syncOnHost; }
    /// Hands `handleGroup` to the thread that processes the pipeline's tasks (Pipeline::run or
    /// processTasks) instead of the node's own thread.
    void sendProcessingToPipeline(bool onPipeline) { processOnPipelineThread = onPipeline; }
    /// True when `handleGroup` runs on the pipeline's task thread (sendProcessingToPipeline(true)); false by default.
    bool isProcessingOnPipeline() const { return processOnPipelineThread; }

    /// One synchronised set of messages, keyed by input name; the result (null: nothing) goes
    /// out on `out`.
    virtual std::shared_ptr<Buffer> handleGroup(std::shared_ptr<MessageGroup> group) = 0;

protected:
    HostNode();

    void buildStage1() override;
    void run() override;

private:
    void process(const std::shared_ptr<MessageGroup>& group, std::uint32_t iteration);

    std::optional<bool> syncOnHost;
    bool processOnPipelineThread = false;
};

}  // namespace tavk::node
