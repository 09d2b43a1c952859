#pragma once
// The points where building a pipeline hands over to holistic record/replay and to pipeline
// debugging. Each runs during the build, under the build lock.

#include <memory>
#include <unordered_map>

#include "tavk/pipeline/Node.hpp"

namespace tavk {
class PipelineImpl;
namespace node::internal {
class ZiprailInBridge;
class ZiprailOutBridge;
}  // namespace node::internal
}  // namespace tavk

namespace tavk::utility {

class PipelineImplHelper {
public:
    using OutputBridges = std::unordered_map<Node::Output*, std::shared_ptr<node::internal::ZiprailOutBridge>>;
    using InputBridges = std::unordered_map<Node::Input*, std::shared_ptr<node::internal::ZiprailInBridge>>;

    /// Adds record or replay nodes when holistic record or replay is switched on.
    static void setupHolisticRecordAndReplay(const std::weak_ptr<PipelineImpl>& pipeline);
    /// After the pipeline stopped: packs a recording into one tar and removes the files the
    /// set-up named. Never throws (it runs in the pipeline's destructor).
    static void finishHolisticRecordAndReplay(PipelineImpl* pipeline);
    /// Before the bridges: inserts the event aggregation and state merge nodes.
    static void setupPipelineDebuggingPre(const std::weak_ptr<PipelineImpl>& pipeline);
    /// After the bridges: wires the debugging nodes to the bridges made for them.
    static void setupPipelineDebuggingPost(const std::weak_ptr<PipelineImpl>& pipeline, const OutputBridges& outputs,
                                           const InputBridges& inputs);
};

}  // namespace tavk::utility
