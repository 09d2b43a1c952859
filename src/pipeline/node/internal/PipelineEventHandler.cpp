#include "pipeline/node/internal/PipelineEventHandler.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>

namespace tavk::node::internal {

PipelineEventHandler::PipelineEventHandler(std::vector<Node::Input*> inputs, std::uint32_t windowSize,
                                           std::uint32_t statsUpdateIntervalMs, std::uint32_t eventWaitWindow,
                                           std::shared_ptr<spdlog::async_logger> logger,
                                           NodeEventAggregation::NowFunction now)
    : inputs(std::move(inputs)),
      windowSize(windowSize),
      statsUpdateIntervalMs(statsUpdateIntervalMs),
      eventWaitWindow(eventWaitWindow),
      logger(std::move(logger)),
      now(std::move(now)) {
    // Refused here, before any thread runs, rather than on the first event.
    if (windowSize == 0) throw std::invalid_argument("Pipeline event aggregation: aggregationWindowSize must be at least 1");
    if (eventWaitWindow == 0) throw std::invalid_argument("Pipeline event aggregation: eventWaitWindow must be at least 1");
}

PipelineEventHandler::~PipelineEventHandler() {
    stop();
}

void PipelineEventHandler::start() {
    running = true;
    thread = std::thread([this] {
        // Nothing may leave the worker: a failure is kept and handed to the owner, which
        // stops the pipeline with it.
        try {
            threadedRun();
        } catch (...) {
            const auto error = std::current_exception();
            {
                std::lock_guard<std::mutex> lock(failureMutex);
                failure = error;
            }
            if (onFailure) onFailure(error);
        }
    });
}

void PipelineEventHandler::stop() {
    running = false;
    // A worker waiting for events looks at `running` as soon as it is woken.
    wake->notify();
    if (thread.joinable()) thread.join();
}

std::exception_ptr PipelineEventHandler::workerFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex);
    return failure;
}

bool PipelineEventHandler::waitForEvents(std::chrono::milliseconds limit) {
    const auto hasData = [&] {
        return std::any_of(inputs.begin(), inputs.end(),
                           [](Node::Input* input) { return !input->isClosed() && input->getSize() > 0; });
    };
    const auto anyClosed = [&] {
        return std::any_of(inputs.begin(), inputs.end(), [](Node::Input* input) { return input->isClosed(); });
    };
    std::vector<std::pair<Node::Input*, int>> registered;
    registered.reserve(inputs.size());
    const auto unregister = [&] {
        for (auto& [input, id] : registered) input->removeNotifier(id);
    };
    try {
        for (auto* input : inputs) registered.emplace_back(input, input->addNotifier(wake));
        // Checked once the notifier hangs on every input: a push or a stop from now on wakes it.
        wake->waitFor([&] { return !running || anyClosed() || hasData(); }, limit);
    } catch (...) {
        unregister();
        throw;
    }
    unregister();
    return !anyClosed();
}

void PipelineEventHandler::threadedRun() {
    // A zero interval would make the wait a spin.
    const auto limit = std::chrono::milliseconds(std::max<std::uint32_t>(statsUpdateIntervalMs, 1));
    // The statistics are due at most once per interval; a sweep of every node's aggregator after
    // each pass over the inputs cost as much as the events it took. Sweeping once a millisecond
    // while events flow keeps a recompute at most that late.
    constexpr auto sweepEvery = std::chrono::milliseconds(1);
    auto lastSweep = std::chrono::steady_clock::now();
    while (running) {
        if (inputs.empty()) {
            // Nothing to read: only refresh what exists, at the same cadence.
            const auto until = std::chrono::steady_clock::now() + limit;
            while (running && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(limit, std::chrono::milliseconds(20)));
            }
            updateStats();
            continue;
        }
        // One message from each input in turn, as long as any has one: no input waits behind
        // a busy one, and a pass takes each queue's lock once.
        bool took = false;
        for (auto* input : inputs) {
            MessageQueue::Message message;
            try {
                message = input->tryGet<ADatatype>();
            } catch (const MessageQueue::QueueException&) {
                return;
            }
            if (!message) continue;
            took = true;
            if (const auto event = std::dynamic_pointer_cast<PipelineEvent>(message)) processEvent(*event);
        }
        const auto now = std::chrono::steady_clock::now();
        if (!took || now - lastSweep >= sweepEvery) {
            updateStats();
            lastSweep = now;
        }
        if (!took && !waitForEvents(limit)) return;
    }
}

NodeEventAggregation& PipelineEventHandler::aggregationOf(std::int64_t nodeId) {
    auto& slot = nodeAggregations[nodeId];
    if (!slot) slot = std::make_unique<NodeEventAggregation>(windowSize, statsUpdateIntervalMs, eventWaitWindow, logger, now);
    return *slot;
}

void PipelineEventHandler::processEvent(const PipelineEvent& event) {
    std::unique_lock lock(mutex);
    auto& aggregation = aggregationOf(event.nodeId);
    try {
        aggregation.addEvent(event);
    } catch (const std::runtime_error& e) {
        // One malformed event (a ping of a block kind) must not end the worker.
        if (logger) logger->debug("Dropped pipeline event of node {} ({}): {}", event.nodeId, event.source, e.what());
    }
    processed.fetch_add(1, std::memory_order_relaxed);
}

void PipelineEventHandler::updateStats() {
    std::shared_lock lock(mutex);
    for (auto& [id, aggregation] : nodeAggregations) aggregation->updateStats();
}

bool PipelineEventHandler::getState(const std::shared_ptr<PipelineState>& state, bool includeEvents,
                                    bool consumeUpdated) {
    std::shared_lock lock(mutex);
    bool updated = false;
    for (auto& [id, aggregation] : nodeAggregations) {
        auto& nodeState = state->nodeStates[id];
        if (aggregation->copyState(nodeState, includeEvents, consumeUpdated)) updated = true;
    }
    return updated;
}

namespace {

template <class Map>
void keepListed(Map& entries, const std::optional<std::vector<std::string>>& names) {
    if (!names) return;
    const std::unordered_set<std::string> wanted(names->begin(), names->end());
    for (auto it = entries.begin(); it != entries.end();) {
        it = wanted.count(it->first) != 0 ? std::next(it) : entries.erase(it);
    }
}

}  // namespace

std::tuple<std::shared_ptr<PipelineState>, bool> makeOutputState(
    PipelineEventHandler& handler, const std::optional<PipelineEventAggregationConfig>& config,
    std::uint32_t sequenceNum, bool includeEvents, bool consumeUpdated) {
    auto state = std::make_shared<PipelineState>();
    const bool updated = handler.getState(state, includeEvents, consumeUpdated);
    state->sequenceNum = sequenceNum;
    state->configSequenceNum = config ? static_cast<std::uint32_t>(config->sequenceNum) : 0U;
    const auto now = std::chrono::steady_clock::now();
    state->setTimestamp(now);
    state->setTimestampDevice(now);
    state->setTimestampSystem(std::chrono::time_point_cast<Buffer::SystemTicks>(std::chrono::system_clock::now()));
    if (config && !config->nodes.empty()) {
        for (auto it = state->nodeStates.begin(); it != state->nodeStates.end();) {
            const auto entry = std::find_if(config->nodes.begin(), config->nodes.end(),
                                            [&](const NodeEventAggregationConfig& node) { return node.nodeId == it->first; });
            if (entry == config->nodes.end()) {
                it = state->nodeStates.erase(it);
                continue;
            }
            keepListed(it->second.inputStates, entry->inputs);
            keepListed(it->second.outputStates, entry->outputs);
            keepListed(it->second.otherTimings, entry->others);
            ++it;
        }
    }
    return {state, updated};
}

}  // namespace tavk::node::internal
