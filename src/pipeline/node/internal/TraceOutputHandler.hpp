#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tavk/pipeline/Node.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"

namespace spdlog {
class async_logger;
}

namespace tavk::node::internal {

class PipelineEventHandler;

/// Sends the state of every node on an output once per repeat interval of its configuration,
/// from a thread of its own, numbered from 0 and without events.
class TraceOutputHandler {
public:
    TraceOutputHandler(Node::Output& output, PipelineEventHandler& handler,
                       std::shared_ptr<spdlog::async_logger> logger);
    /// Calls stop.
    ~TraceOutputHandler();
    TraceOutputHandler(const TraceOutputHandler&) = delete;
    TraceOutputHandler& operator=(const TraceOutputHandler&) = delete;

    /// Starts the thread with `config`, which must have a repeat interval.
    void start(const PipelineEventAggregationConfig& config);
    /// Wakes and joins the thread.
    void stop();
    bool isRunning() const { return thread.joinable(); }
    /// Called once from the thread when it fails.
    void setFailureCallback(std::function<void(std::exception_ptr)> callback) { onFailure = std::move(callback); }

private:
    void run(PipelineEventAggregationConfig config);

    std::atomic<bool> running{false};
    std::thread thread;
    Node::Output* output;
    PipelineEventHandler* handler;
    std::shared_ptr<spdlog::async_logger> logger;
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void(std::exception_ptr)> onFailure;
};

}  // namespace tavk::node::internal
