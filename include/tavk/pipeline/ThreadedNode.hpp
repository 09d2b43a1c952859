#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "tavk/pipeline/Node.hpp"
#include "tavk/utility/JoiningThread.hpp"
#include "tavk/utility/LogLevel.hpp"

namespace spdlog {
class async_logger;
}

namespace tavk {

/// A node that can run its loop in a host thread of its own. Its loggers share the library's
/// asynchronous logging pool.
class TAVK_API ThreadedNode : public Node {
public:
    ~ThreadedNode() override;

    /// Runs `run` in a new thread; throws when the node is already running.
    void start() override;
    /// Joins the node's thread; returns at once when there is none or when called on it.
    void wait() override;
    /// Clears the running flag and closes every input, which ends a loop blocked on one. Does
    /// not join the thread.
    void stop() override;

    /// True from start until the run loop ends or stop is called.
    bool isRunning() const { return running; }
    /// Reports a main-loop pass and returns isRunning(); run loops repeat while it is true.
    bool mainLoop();

    /// Called by start on the caller's thread, before the node's thread starts.
    virtual void onStart() {}
    /// Called by stop before the inputs close; what it throws is rethrown by stop.
    virtual void onStop() {}
    /// The node's loop, on its own thread; loop while mainLoop() is true. A closed queue ends it
    /// quietly; another exception is logged and stops the whole pipeline.
    virtual void run() = 0;
    /// The level of the node's own logger.
    virtual void setLogLevel(LogLevel level);
    /// The level of the node's own logger.
    virtual LogLevel getLogLevel() const;

    /// A pipeline event open while the object lives (see PipelineEvent).
    using BlockPipelineEvent = utility::PipelineEventDispatcherInterface::BlockPipelineEvent;
    /// Opens a pipeline event of `type` for `source` (a port name); reported when it ends.
    BlockPipelineEvent blockEvent(utility::PipelineEventType type, const std::string& source, bool reportStart);
    /// Opens the event of waiting for input.
    BlockPipelineEvent inputBlockEvent(bool reportStart = true);
    /// Opens the event of sending output.
    BlockPipelineEvent outputBlockEvent(bool reportStart = true);

    /// The node's private state.
    class Impl;

private:
    JoiningThread thread;
    std::atomic<bool> running{false};

public:
    /// Where the node's pipeline events leave it.
    Output pipelineEventOutput{*this, {"pipelineEventOutput", "", {{DatatypeEnum::PipelineEvent, false}}}};

protected:
    /// A node with its logger and event output; not running.
    ThreadedNode();

    /// The node's asynchronous logger ("ThreadedNode", level from TARVIK_LEVEL, warn by default).
    const std::shared_ptr<spdlog::async_logger>& getLogger() const;

private:
    void threadBody();

    std::unique_ptr<Impl> pimpl;
};

namespace node {

/// Base of nodes that always run on the host.
class TAVK_API ThreadedHostNode : public ThreadedNode {
public:
    bool runOnHost() const override { return true; }
};

}  // namespace node

/// Marks a node class that can run either on a device or on the host.
class TAVK_API HostRunnable {
public:
    virtual ~HostRunnable() = default;
};

}  // namespace tavk
