#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"

namespace tavk {

class MessageQueue;
class InputQueue;
class Node;

/// Thrown by a state query that got no answer in time.
class TAVK_API PipelineStateTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the query objects share: the pipeline's state and request queues and how long a query
/// waits for its answer.
struct TAVK_API PipelineStateQueues {
    std::shared_ptr<MessageQueue> stateQueue;
    std::shared_ptr<InputQueue> requestQueue;
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

/// Queries about several nodes. Each call sends one request and waits for the state that
/// answers it; queries of one pipeline run one at a time, and a query that gets no answer in
/// time throws PipelineStateTimeout.
class TAVK_API NodesStateApi {
public:
    NodesStateApi(std::vector<std::int64_t> nodeIds, std::shared_ptr<MessageQueue> stateQueue,
                  std::shared_ptr<InputQueue> requestQueue);
    NodesStateApi(std::vector<std::int64_t> nodeIds, PipelineStateQueues queues);

    /// Node states without input, output and other-timing entries.
    PipelineState summary();
    /// Node states with every entry.
    PipelineState detailed();
    /// Per node id of the answer (also nodes not asked for), its input states.
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::InputQueueState>> inputs();
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::OutputQueueState>> outputs();
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::Timing>> otherTimings();

    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }

private:
    std::vector<std::int64_t> nodeIds;
    PipelineStateQueues queues;
};

/// Queries about one node.
class TAVK_API NodeStateApi {
public:
    NodeStateApi(std::int64_t nodeId, std::shared_ptr<MessageQueue> stateQueue,
                 std::shared_ptr<InputQueue> requestQueue);
    NodeStateApi(std::int64_t nodeId, PipelineStateQueues queues);

    /// The node's recent completed events, oldest first.
    std::vector<NodeState::DurationEvent> events();
    /// The named entry; a name the node's state lacks throws std::runtime_error.
    NodeState::InputQueueState inputs(const std::string& name);
    /// One entry per given name; a missing name gives a default entry.
    std::unordered_map<std::string, NodeState::InputQueueState> inputs(const std::vector<std::string>& names);
    NodeState::OutputQueueState outputs(const std::string& name);
    std::unordered_map<std::string, NodeState::OutputQueueState> outputs(const std::vector<std::string>& names);
    NodeState::Timing otherTimings(const std::string& name);
    std::unordered_map<std::string, NodeState::Timing> otherTimings(const std::vector<std::string>& names);

    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }

private:
    NodeState query(NodeEventAggregationConfig node);

    std::int64_t nodeId;
    PipelineStateQueues queues;
};

/// The state queries of one pipeline with debugging on.
class TAVK_API PipelineStateApi {
public:
    PipelineStateApi(std::shared_ptr<MessageQueue> stateQueue, std::shared_ptr<InputQueue> requestQueue,
                     const std::vector<std::shared_ptr<Node>>& nodes);

    /// Every node of the pipeline.
    NodesStateApi nodes() const;
    NodesStateApi nodes(const std::vector<std::int64_t>& nodeIds) const;
    NodeStateApi node(std::int64_t nodeId) const;

    /// Sends `config` (or a request for every entry of every node, repeated every second) and
    /// calls `callback` with every state that reaches the state queue from then on, in the
    /// thread that delivers it.
    void stateAsync(std::function<void(const PipelineState&)> callback,
                    std::optional<PipelineEventAggregationConfig> config = std::nullopt);

    /// How long each query waits for its answer (10 s by default).
    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }
    const std::vector<std::int64_t>& getNodeIds() const { return nodeIds; }

private:
    PipelineStateQueues queues;
    std::vector<std::int64_t> nodeIds;
};

}  // namespace tavk
