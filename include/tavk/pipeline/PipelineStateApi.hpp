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
    std::shared_ptr<MessageQueue> stateQueue;                     ///< where the pipeline's states arrive
    std::shared_ptr<InputQueue> requestQueue;                     ///< where requests are sent
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};  ///< how long a query waits for its answer
};

/// Queries about several nodes. Each call sends one request and waits for the state that
/// answers it; queries of one pipeline run one at a time, and a query that gets no answer in
/// time throws PipelineStateTimeout.
class TAVK_API NodesStateApi {
public:
    /// Queries about `nodeIds` through the two queues, with the default timeout.
    NodesStateApi(std::vector<std::int64_t> nodeIds, std::shared_ptr<MessageQueue> stateQueue,
                  std::shared_ptr<InputQueue> requestQueue);
    /// Queries about `nodeIds` through `queues`.
    NodesStateApi(std::vector<std::int64_t> nodeIds, PipelineStateQueues queues);

    /// Node states without input, output and other-timing entries.
    PipelineState summary();
    /// Node states with every entry.
    PipelineState detailed();
    /// Per node id of the answer (also nodes not asked for), its input states.
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::InputQueueState>> inputs();
    /// Per node id of the answer, its output states.
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::OutputQueueState>> outputs();
    /// Per node id of the answer, its other timings by name.
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::Timing>> otherTimings();

    /// How long each query waits for its answer.
    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }

private:
    std::vector<std::int64_t> nodeIds;
    PipelineStateQueues queues;
};

/// Queries about one node.
class TAVK_API NodeStateApi {
public:
    /// Queries about `nodeId` through the two queues, with the default timeout.
    NodeStateApi(std::int64_t nodeId, std::shared_ptr<MessageQueue> stateQueue,
                 std::shared_ptr<InputQueue> requestQueue);
    /// Queries about `nodeId` through `queues`.
    NodeStateApi(std::int64_t nodeId, PipelineStateQueues queues);

    /// The node's recent completed events, oldest first.
    std::vector<NodeState::DurationEvent> events();
    /// The named entry; a name the node's state lacks throws std::runtime_error.
    NodeState::InputQueueState inputs(const std::string& name);
    /// One entry per given name; a missing name gives a default entry.
    std::unordered_map<std::string, NodeState::InputQueueState> inputs(const std::vector<std::string>& names);
    /// The named output's state; a name the state lacks throws std::runtime_error.
    NodeState::OutputQueueState outputs(const std::string& name);
    /// One entry per given name; a missing name gives a default entry.
    std::unordered_map<std::string, NodeState::OutputQueueState> outputs(const std::vector<std::string>& names);
    /// The named timing; a name the state lacks throws std::runtime_error.
    NodeState::Timing otherTimings(const std::string& name);
    /// One entry per given name; a missing name gives a default entry.
    std::unordered_map<std::string, NodeState::Timing> otherTimings(const std::vector<std::string>& names);

    /// How long each query waits for its answer.
    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }

private:
    NodeState query(NodeEventAggregationConfig node);

    std::int64_t nodeId;
    PipelineStateQueues queues;
};

/// The state queries of one pipeline with debugging on.
class TAVK_API PipelineStateApi {
public:
    /// Queries through the pipeline's state queues about `nodes`.
    PipelineStateApi(std::shared_ptr<MessageQueue> stateQueue, std::shared_ptr<InputQueue> requestQueue,
                     const std::vector<std::shared_ptr<Node>>& nodes);

    /// Every node of the pipeline.
    NodesStateApi nodes() const;
    /// The nodes with these ids.
    NodesStateApi nodes(const std::vector<std::int64_t>& nodeIds) const;
    /// The node with this id.
    NodeStateApi node(std::int64_t nodeId) const;

    /// Sends `config` (or a request for every entry of every node, repeated every second) and
    /// calls `callback` with every state that reaches the state queue from then on, in the
    /// thread that delivers it.
    void stateAsync(std::function<void(const PipelineState&)> callback,
                    std::optional<PipelineEventAggregationConfig> config = std::nullopt);

    /// How long each query waits for its answer (10 s by default).
    void setTimeout(std::chrono::milliseconds timeout) { queues.timeout = timeout; }
    /// The ids of every node of the pipeline.
    const std::vector<std::int64_t>& getNodeIds() const { return nodeIds; }

private:
    PipelineStateQueues queues;
    std::vector<std::int64_t> nodeIds;
};

}  // namespace tavk
