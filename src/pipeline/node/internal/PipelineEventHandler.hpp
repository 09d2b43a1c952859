#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tavk/pipeline/Node.hpp"
#include "tavk/utility/WaitAnyNotifier.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "pipeline/node/internal/NodeEventAggregation.hpp"

namespace tavk::node::internal {

/// Consumes the pipeline events of many nodes into one NodeEventAggregation per node id: a
/// worker thread reads the event inputs, and states are copied out on request.
class TAVK_INTERNAL_API PipelineEventHandler {
public:
    /// `inputs` are the event queues of the worker (none when events are handed in with
    /// processEvent). Ring capacities of 0 are refused (std::invalid_argument).
    PipelineEventHandler(std::vector<Node::Input*> inputs, std::uint32_t windowSize, std::uint32_t statsUpdateIntervalMs,
                         std::uint32_t eventWaitWindow, std::shared_ptr<spdlog::async_logger> logger,
                         NodeEventAggregation::NowFunction now = {});
    /// Clears `running` and joins the worker.
    ~PipelineEventHandler();
    PipelineEventHandler(const PipelineEventHandler&) = delete;
    PipelineEventHandler& operator=(const PipelineEventHandler&) = delete;

    /// Starts the worker on the event inputs.
    void start();
    /// Clears `running` and joins the worker.
    void stop();
    /// The worker body: ends when `running` is cleared or an event queue is closed.
    void threadedRun();

    /// Takes one event into the aggregator of its node. A ping of a kind that has no pings is
    /// dropped with a debug line.
    void processEvent(const PipelineEvent& event);
    /// Recomputes every aggregator's statistics that is due.
    void updateStats();

    /// Fills `state` with a copy of every node's state; true when some consumed "updated" flag
    /// was set (always false without `consumeUpdated`).
    bool getState(const std::shared_ptr<PipelineState>& state, bool includeEvents, bool consumeUpdated);

    /// Events taken in since construction (pings of unknown kinds included).
    std::uint64_t processedEvents() const { return processed.load(std::memory_order_relaxed); }
    /// What ended the worker, if anything but a stop or a closed queue did.
    std::exception_ptr workerFailure() const;
    /// Called once from the worker when it fails.
    void setFailureCallback(std::function<void(std::exception_ptr)> callback) { onFailure = std::move(callback); }

private:
    NodeEventAggregation& aggregationOf(std::int64_t nodeId);
    /// Waits until an input holds a message, `limit` passes or stop is called; false once an
    /// input is closed.
    bool waitForEvents(std::chrono::milliseconds limit);

    std::unordered_map<std::int64_t, std::unique_ptr<NodeEventAggregation>> nodeAggregations;
    std::vector<Node::Input*> inputs;
    std::uint32_t windowSize;
    std::uint32_t statsUpdateIntervalMs;
    std::uint32_t eventWaitWindow;
    std::atomic<bool> running{false};
    // Hangs on the inputs only while the worker waits, so a push into a busy worker's input
    // notifies nobody; stop wakes it too.
    std::shared_ptr<utility::WaitAnyNotifier> wake = std::make_shared<utility::WaitAnyNotifier>();
    std::thread thread;
    std::shared_ptr<spdlog::async_logger> logger;
    NodeEventAggregation::NowFunction now;
    std::shared_mutex mutex;
    std::atomic<std::uint64_t> processed{0};
    mutable std::mutex failureMutex;
    std::exception_ptr failure;
    std::function<void(std::exception_ptr)> onFailure;
};

/// A state of every node seen, numbered `sequenceNum`, answering `config` (its node list
/// filters nodes and their inputs, outputs and other timings). Returns the state and whether
/// some node's statistics were updated since the last consuming call.
TAVK_INTERNAL_API std::tuple<std::shared_ptr<PipelineState>, bool> makeOutputState(
    PipelineEventHandler& handler, const std::optional<PipelineEventAggregationConfig>& config,
    std::uint32_t sequenceNum, bool includeEvents, bool consumeUpdated);

}  // namespace tavk::node::internal
