/*
 * Groups the node's inputs through a Sync subnode and hands each group to handleGroup, sending on
 * what it returns. run() reads the groups and process() does the work, on the node's own thread or
 * queued for the pipeline's.
 */
#include "tavk/pipeline/node/HostNode.hpp"

#include "pipeline/PipelineImpl.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"

namespace tavk::node {

namespace {
constexpr const char* LOOP_SOURCE = "_mainLoop";
}

HostNode::HostNode() : inputs(sync->inputs) {}

HostNode::~HostNode() = default;

void HostNode::buildStage1() {
    sync->setRunOnHost(syncOnHost.value_or(true));
    sync->out.link(input);
}

void HostNode::process(const std::shared_ptr<MessageGroup>& group, std::uint32_t iteration) {
    const auto result = handleGroup(group);
    // A null result sends nothing, but the iteration's loop event is still ended below.
    if (result) {
        auto event = outputBlockEvent();
        out.send(result);
    }
    if (eventDispatcher) eventDispatcher->endTrackedEvent(utility::PipelineEventType::LOOP, LOOP_SOURCE, iteration, std::nullopt);
}

void HostNode::run() {
    std::uint32_t iteration = 0;
    while (isRunning()) {
        // The start and end events of one pass are paired by this number, so a queued task carries
        // its own copy.
        const auto current = iteration++;
        if (eventDispatcher)
            eventDispatcher->startTrackedEvent(utility::PipelineEventType::LOOP, LOOP_SOURCE, current, std::nullopt);
        std::shared_ptr<MessageGroup> group;
        {
            auto event = inputBlockEvent();
            group = input.get<MessageGroup>();
        }
        if (processOnPipelineThread) {
            auto self = std::static_pointer_cast<HostNode>(shared_from_this());
            // The task keeps the node and the group alive until the pipeline's thread runs it.
            getParentPipeline().impl()->getTaskQueue()->push(
                [self, group, current] { self->process(group, current); }, [](LockingQueueState, std::size_t) {});
            // The next group is read without waiting for the task.
            continue;
        }
        process(group, current);
    }
}

}  // namespace tavk::node
