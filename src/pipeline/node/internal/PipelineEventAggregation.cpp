/*
 * Answers configuration requests with pipeline states built from the events of the observed nodes.
 * run starts a PipelineEventHandler, which gathers events on its own thread, then loops over
 * requests: a configuration is answered at once and, if it has a repeat interval, stays in current
 * to pace further states. With trace output on, a repeating configuration goes to the
 * TraceOutputHandler instead while that is not running. Failures of either helper reach
 * failPipeline through callbacks and stop the pipeline.
 */
#include "pipeline/node/internal/PipelineEventAggregation.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "pipeline/PipelineImpl.hpp"
#include "pipeline/node/internal/PipelineEventHandler.hpp"
#include "pipeline/node/internal/TraceOutputHandler.hpp"

namespace tavk::node::internal {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto pollAfterPeriod = std::chrono::milliseconds(100);
}  // namespace

PipelineEventAggregation::~PipelineEventAggregation() = default;

void PipelineEventAggregation::failPipeline(std::exception_ptr failure) {
    bool runtimeError = false;
    std::string text = "unknown exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        runtimeError = true;
        text = e.what();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    getLogger()->error("PipelineEventAggregation (id {}): a helper thread failed, stopping the pipeline: {}", id, text);
    if (const auto impl = pipeline.lock()) {
        if (!runtimeError) impl->reportNodeFailure(failure);
        impl->stopAsync();
    }
}

void PipelineEventAggregation::run() {
    // Debugging nodes never report on themselves.
    if (eventDispatcher) eventDispatcher->sendEvents = false;
    std::vector<Node::Input*> eventInputs;
    // The request input is not in this group and must stay out: the handler would take
    // configurations away from the loop below.
    for (auto* input : getInputRefs()) {
        if (input->getGroup() == inputs.getName()) eventInputs.push_back(input);
    }
    // Declared before trace, which refers to it, so that trace is destroyed first.
    PipelineEventHandler handler(std::move(eventInputs), properties.aggregationWindowSize,
                                 properties.statsUpdateIntervalMs, properties.eventWaitWindow, getLogger());
    // Set before start, because the worker thread reads the callback when it fails.
    handler.setFailureCallback([this](std::exception_ptr failure) { failPipeline(failure); });
    TraceOutputHandler trace(outTrace, handler, getLogger());
    trace.setFailureCallback([this](std::exception_ptr failure) { failPipeline(failure); });
    handler.start();

    std::optional<PipelineEventAggregationConfig> current;
    std::uint32_t outputCounter = 0;
    Clock::time_point lastSent{};
    // Both helpers are stopped and joined by their destructors on every way out.
    while (mainLoop()) {
        std::shared_ptr<PipelineEventAggregationConfig> arrived;
        if (!current || !current->repeatIntervalSeconds) {
            arrived = request.get<PipelineEventAggregationConfig>();
        } else {
            if (request.isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
            const auto due = lastSent + std::chrono::seconds(*current->repeatIntervalSeconds);
            const auto now = Clock::now();
            // Rounded up, so that the wait does not end just before the due time. When a state is
            // already due but had no fresh statistics, the next try waits up to 100 ms for a
            // request, which keeps the loop from spinning.
            const auto limit = due > now ? std::chrono::ceil<std::chrono::milliseconds>(due - now) : pollAfterPeriod;
            bool timedOut = false;
            arrived = request.get<PipelineEventAggregationConfig>(limit, timedOut);
        }
        // The new configuration replaces the old one, so a request without a repeat interval ends
        // a periodic series.
        if (arrived) current = *arrived;

        if (properties.traceOutput && !trace.isRunning() && arrived && current->repeatIntervalSeconds) {
            trace.start(*current);
            // With current empty, the loop returns to the wait without a time limit, and no
            // periodic states go to out.
            current.reset();
            continue;
        }

        const auto now = Clock::now();
        const bool periodic = current && current->repeatIntervalSeconds &&
                              now - lastSent >= std::chrono::seconds(*current->repeatIntervalSeconds);
        if (!arrived && !periodic) continue;
        const bool includeEvents =
            current && std::any_of(current->nodes.begin(), current->nodes.end(),
                                   [](const NodeEventAggregationConfig& node) { return node.events; });
        // Reading the state also clears the updated flags, so the next periodic state needs a
        // newer recompute.
        auto [state, updated] = makeOutputState(handler, current, outputCounter++, includeEvents, true);
        // A periodic state without fresh statistics is dropped; its number is not reused.
        if (arrived || (periodic && updated)) {
            out.send(state);
            lastSent = now;
        }
    }
}

}  // namespace tavk::node::internal
