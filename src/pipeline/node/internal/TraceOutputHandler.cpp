#include "pipeline/node/internal/TraceOutputHandler.hpp"

#include <chrono>
#include <optional>

#include "pipeline/node/internal/PipelineEventHandler.hpp"

namespace tavk::node::internal {

TraceOutputHandler::TraceOutputHandler(Node::Output& output, PipelineEventHandler& handler,
                                       std::shared_ptr<spdlog::async_logger> logger)
    : output(&output), handler(&handler), logger(std::move(logger)) {}

TraceOutputHandler::~TraceOutputHandler() {
    stop();
}

void TraceOutputHandler::start(const PipelineEventAggregationConfig& config) {
    stop();
    running = true;
    thread = std::thread([this, config] {
        // Nothing may leave the thread; a closed target at pipeline stop is a normal end.
        try {
            run(config);
        } catch (const MessageQueue::QueueException&) {
        } catch (...) {
            if (onFailure) onFailure(std::current_exception());
        }
    });
}

void TraceOutputHandler::run(PipelineEventAggregationConfig config) {
    const std::optional<PipelineEventAggregationConfig> trace(config);
    const auto period = std::chrono::seconds(config.repeatIntervalSeconds.value_or(1));
    std::uint32_t sequence = 0;
    while (running) {
        const auto start = std::chrono::steady_clock::now();
        auto [state, updated] = makeOutputState(*handler, trace, sequence, false, false);
        (void)updated;
        output->send(state);
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_until(lock, start + period, [&] { return !running; });
        ++sequence;
    }
}

void TraceOutputHandler::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }
    wake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace tavk::node::internal
