/*
 * Sends state requests into the running pipeline through a request queue and reads the answers
 * from a state queue. PipelineStateApi holds both queues and the node ids, and hands them to
 * NodesStateApi for several nodes or NodeStateApi for one. Their methods build a request with name
 * filters for inputs, outputs and other timings, pass it to runQuery, which blocks until an answer
 * or the timeout, and cut the wanted part out of the returned state. stateAsync takes another
 * path: it registers a callback, sends and returns without waiting. Both paths take the ledger's
 * mutex before sending when a merge node is found.
 */
#include "tavk/pipeline/PipelineStateApi.hpp"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <utility>

#include "pipeline/node/host/PipelineStateQueryLedger.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"

namespace tavk {

namespace {

using Clock = std::chrono::steady_clock;
using Names = std::optional<std::vector<std::string>>;
// An engaged but empty list names nothing, so the request asks for no entry of that kind. It
// differs from an unset optional, which is the opposite filter.
const Names none = std::vector<std::string>();
// An unset optional means no name filter, so entries of that kind are requested whatever their
// names.
const Names all = std::nullopt;

/// The ledger of the merge node the request queue feeds, if it feeds one.
std::shared_ptr<node::internal::PipelineStateQueryLedger> ledgerOf(const std::shared_ptr<InputQueue>& requestQueue) {
    // A queue without a node has no links to follow. The null result makes runQuery skip the
    // locking and the matching by number.
    const auto queueNode = requestQueue->getNode();
    if (!queueNode) return nullptr;
    // Follows the direct links of the queue's node and takes the first merge node found. An input
    // node that has already been destroyed locks to null, fails the cast and is passed over.
    for (const auto& connection : queueNode->output.getConnections()) {
        if (const auto merge = std::dynamic_pointer_cast<node::PipelineStateMerge>(connection.inputNode.lock())) {
            return merge->getQueryLedger();
        }
    }
    return nullptr;
}

// Builds the exception without throwing it, so each caller writes its own throw and the control
// flow stays visible there.
PipelineStateTimeout timedOut(const PipelineStateQueues& queues) {
    return PipelineStateTimeout(fmt::format(
        "No pipeline state answered the request within {} ms (is every event aggregation node answering?)",
        queues.timeout.count()));
}

// Has to run before ledgerOf, which dereferences the request queue without a check of its own.
void checkQueues(const PipelineStateQueues& queues) {
    if (!queues.stateQueue || !queues.requestQueue) throw std::runtime_error("Pipeline state queues are not set up");
}

// Each call allocates a new request. runQuery uses the object's address as its key in the ledger,
// so one request object must stand for one query.
std::shared_ptr<PipelineEventAggregationConfig> makeRequest(std::vector<NodeEventAggregationConfig> nodes) {
    auto request = std::make_shared<PipelineEventAggregationConfig>();
    request->nodes = std::move(nodes);
    request->setTimestamp(Clock::now());
    return request;
}

// Events are off unless asked for; the port and timing queries leave the default, and
// NodeStateApi::events() passes true.
NodeEventAggregationConfig entry(std::int64_t nodeId, Names inputs, Names outputs, Names others, bool events = false) {
    NodeEventAggregationConfig node;
    node.nodeId = nodeId;
    node.inputs = std::move(inputs);
    node.outputs = std::move(outputs);
    node.others = std::move(others);
    node.events = events;
    return node;
}

// Gives each id an entry with the same three filters. An empty id list yields a request without
// entries, and a repeated id yields repeated entries.
std::shared_ptr<PipelineEventAggregationConfig> requestFor(const std::vector<std::int64_t>& ids, const Names& inputs,
                                                          const Names& outputs, const Names& others) {
    std::vector<NodeEventAggregationConfig> nodes;
    nodes.reserve(ids.size());
    for (const auto id : ids) nodes.push_back(entry(id, inputs, outputs, others));
    return makeRequest(std::move(nodes));
}

/// Sends one request and waits for the state answering it. Requests through a merge node are
/// matched by the number it forwarded them with; queries of one pipeline take turns.
PipelineState runQuery(const PipelineStateQueues& queues, const std::shared_ptr<PipelineEventAggregationConfig>& request) {
    checkQueues(queues);
    // One deadline covers the whole query. With a timeout of 1000 ms, 300 ms spent waiting for the
    // turn and 200 ms until the request is forwarded leave 500 ms for the answer.
    const auto deadline = Clock::now() + queues.timeout;
    const auto ledger = ledgerOf(queues.requestQueue);
    std::unique_lock<tavk::utility::TimedMutex> turn;
    if (ledger) {
        // Holding the mutex until return keeps another query of this pipeline from reading the
        // state queue and consuming this query's answer.
        turn = std::unique_lock<tavk::utility::TimedMutex>(ledger->queryMutex, deadline);
        if (!turn.owns_lock()) throw timedOut(queues);
        // Registered before the send: the merge node may forward the request at once, and its
        // number has to find the entry waiting.
        ledger->expect(request.get());
    }
    // Removes the ledger entry on every way out, including the throws below. Declared after the
    // lock, it is destroyed first, so the entry is gone before the next query gets its turn.
    struct Forget {
        node::internal::PipelineStateQueryLedger* ledger;
        const void* request;
        ~Forget() {
            if (ledger != nullptr) ledger->forget(request);
        }
    } forget{ledger.get(), request.get()};

    queues.requestQueue->send(request);
    std::optional<std::uint32_t> number;
    if (ledger) {
        // Blocks until the ledger knows the number the request was forwarded with; no number by
        // the deadline counts as a timeout.
        number = ledger->waitForwarded(request.get(), deadline);
        if (!number) throw timedOut(queues);
    }
    // Reads until the right state arrives. If the request was forwarded as 7, a state numbered 6
    // is dropped and the loop waits on with the time that is left. Without a ledger there is no
    // number, and the first state is taken.
    while (true) {
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and
        // time out early.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) throw timedOut(queues);
        bool expired = false;
        const auto message = queues.stateQueue->get<ADatatype>(remaining, expired);
        if (expired) throw timedOut(queues);
        const auto state = std::dynamic_pointer_cast<PipelineState>(message);
        if (!state) throw std::runtime_error("Failed to get PipelineState");
        // A state left over from an earlier request (one that timed out, or periodic states) is
        // not this query's answer.
        if (!number || state->configSequenceNum == *number) return *state;
    }
}

// Lookup for the single-name queries: a missing name is an error. The kind already ends in a
// space, so "Input name " and "rgb" give "Input name rgb not found in NodeState for node ID 3".
template <class Map>
typename Map::mapped_type named(const Map& entries, const std::string& name, const char* kind, std::int64_t nodeId) {
    const auto found = entries.find(name);
    if (found == entries.end()) {
        throw std::runtime_error(fmt::format("{}{} not found in NodeState for node ID {}", kind, name, nodeId));
    }
    return found->second;
}

// Lookup for the name-list queries: a name the node did not report gets a default-constructed
// value instead of an error, so the result has a key for each requested name. Repeated names
// collapse into one key.
template <class Map>
Map listed(const Map& entries, const std::vector<std::string>& names) {
    Map result;
    for (const auto& name : names) {
        const auto found = entries.find(name);
        result[name] = found == entries.end() ? typename Map::mapped_type() : found->second;
    }
    return result;
}

}  // namespace

// ------------------------------------------------------------------------------- NodesStateApi

NodesStateApi::NodesStateApi(std::vector<std::int64_t> nodeIds, std::shared_ptr<MessageQueue> stateQueue,
                             std::shared_ptr<InputQueue> requestQueue)
    : NodesStateApi(std::move(nodeIds), PipelineStateQueues{std::move(stateQueue), std::move(requestQueue)}) {}

NodesStateApi::NodesStateApi(std::vector<std::int64_t> nodeIds, PipelineStateQueues queues)
    : nodeIds(std::move(nodeIds)), queues(std::move(queues)) {}

PipelineState NodesStateApi::summary() {
    return runQuery(queues, requestFor(nodeIds, none, none, none));
}

PipelineState NodesStateApi::detailed() {
    return runQuery(queues, requestFor(nodeIds, all, all, all));
}

std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::InputQueueState>> NodesStateApi::inputs() {
    const auto state = runQuery(queues, requestFor(nodeIds, all, none, none));
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::InputQueueState>> result;
    // Keyed by the nodes present in the answer, not by the requested ids, so callers must expect
    // an id to be missing.
    for (const auto& [id, node] : state.nodeStates) result[id] = node.inputStates;
    return result;
}

std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::OutputQueueState>> NodesStateApi::outputs() {
    const auto state = runQuery(queues, requestFor(nodeIds, none, all, none));
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::OutputQueueState>> result;
    for (const auto& [id, node] : state.nodeStates) result[id] = node.outputStates;
    return result;
}

std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::Timing>> NodesStateApi::otherTimings() {
    const auto state = runQuery(queues, requestFor(nodeIds, none, none, all));
    std::unordered_map<std::int64_t, std::unordered_map<std::string, NodeState::Timing>> result;
    for (const auto& [id, node] : state.nodeStates) result[id] = node.otherTimings;
    return result;
}

// -------------------------------------------------------------------------------- NodeStateApi

NodeStateApi::NodeStateApi(std::int64_t nodeId, std::shared_ptr<MessageQueue> stateQueue,
                           std::shared_ptr<InputQueue> requestQueue)
    : NodeStateApi(nodeId, PipelineStateQueues{std::move(stateQueue), std::move(requestQueue)}) {}

NodeStateApi::NodeStateApi(std::int64_t nodeId, PipelineStateQueues queues) : nodeId(nodeId), queues(std::move(queues)) {}

// Asks for one node and picks its state out of the answer by id. An answer without that node
// throws, so callers never get a default state in its place.
NodeState NodeStateApi::query(NodeEventAggregationConfig node) {
    const auto state = runQuery(queues, makeRequest({std::move(node)}));
    const auto found = state.nodeStates.find(nodeId);
    if (found == state.nodeStates.end()) {
        throw std::runtime_error(fmt::format("Node ID {} not found in PipelineState", nodeId));
    }
    return found->second;
}

std::vector<NodeState::DurationEvent> NodeStateApi::events() {
    return query(entry(nodeId, none, none, none, true)).events;
}

NodeState::InputQueueState NodeStateApi::inputs(const std::string& name) {
    return named(query(entry(nodeId, std::vector<std::string>{name}, none, none)).inputStates, name, "Input name ",
                 nodeId);
}

std::unordered_map<std::string, NodeState::InputQueueState> NodeStateApi::inputs(const std::vector<std::string>& names) {
    return listed(query(entry(nodeId, names, none, none)).inputStates, names);
}

NodeState::OutputQueueState NodeStateApi::outputs(const std::string& name) {
    return named(query(entry(nodeId, none, std::vector<std::string>{name}, none)).outputStates, name, "Output name ",
                 nodeId);
}

std::unordered_map<std::string, NodeState::OutputQueueState> NodeStateApi::outputs(
    const std::vector<std::string>& names) {
    return listed(query(entry(nodeId, none, names, none)).outputStates, names);
}

NodeState::Timing NodeStateApi::otherTimings(const std::string& name) {
    return named(query(entry(nodeId, none, none, std::vector<std::string>{name})).otherTimings, name, "Stat name ",
                 nodeId);
}

std::unordered_map<std::string, NodeState::Timing> NodeStateApi::otherTimings(const std::vector<std::string>& names) {
    return listed(query(entry(nodeId, none, none, names)).otherTimings, names);
}

// ---------------------------------------------------------------------------- PipelineStateApi

PipelineStateApi::PipelineStateApi(std::shared_ptr<MessageQueue> stateQueue, std::shared_ptr<InputQueue> requestQueue,
                                   const std::vector<std::shared_ptr<Node>>& nodes)
    : queues{std::move(stateQueue), std::move(requestQueue)} {
    // The ids are copied once here, so nodes added to the pipeline later are not covered by
    // nodes(). Null pointers are skipped.
    nodeIds.reserve(nodes.size());
    for (const auto& node : nodes) {
        if (node) nodeIds.push_back(node->id);
    }
}

NodesStateApi PipelineStateApi::nodes() const {
    return NodesStateApi(nodeIds, queues);
}

NodesStateApi PipelineStateApi::nodes(const std::vector<std::int64_t>& ids) const {
    return NodesStateApi(ids, queues);
}

NodeStateApi PipelineStateApi::node(std::int64_t nodeId) const {
    return NodeStateApi(nodeId, queues);
}

// Returns once the request is sent; states reach the callback through the state queue. A config
// from the caller is copied and keeps its own repeat interval.
void PipelineStateApi::stateAsync(std::function<void(const PipelineState&)> callback,
                                  std::optional<PipelineEventAggregationConfig> config) {
    checkQueues(queues);
    std::shared_ptr<PipelineEventAggregationConfig> request;
    if (config) {
        request = std::make_shared<PipelineEventAggregationConfig>(*config);
    } else {
        request = requestFor(nodeIds, all, all, all);
        // Without a config, the request covers the known nodes in full and asks for an answer
        // every second.
        request->repeatIntervalSeconds = 1;
    }
    // Registered before the request goes out, so the first answer is not missed.
    queues.stateQueue->addCallback([callback = std::move(callback)](const std::string&, MessageQueue::Message message) {
        if (const auto state = std::dynamic_pointer_cast<PipelineState>(message)) callback(*state);
    });
    const auto ledger = ledgerOf(queues.requestQueue);
    std::unique_lock<tavk::utility::TimedMutex> turn;
    // Waits for a running query to finish, so that this request does not go out in the middle of
    // it. The lock ends with the method, as no answer is awaited here.
    if (ledger) {
        turn = std::unique_lock<tavk::utility::TimedMutex>(ledger->queryMutex, Clock::now() + queues.timeout);
        if (!turn.owns_lock()) throw timedOut(queues);
    }
    queues.requestQueue->send(request);
}

}  // namespace tavk
