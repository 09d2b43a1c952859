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

    bool isRunning() const { return running; }
    /// Reports a main-loop pass and returns isRunning(); run loops repeat while it is true.
    bool mainLoop();

    virtual void onStart() {}
    virtual void onStop() {}
    virtual void run() = 0;
    virtual void setLogLevel(LogLevel level);
    virtual LogLevel getLogLevel() const;

    using BlockPipelineEvent = utility::PipelineEventDispatcherInterface::BlockPipelineEvent;
    BlockPipelineEvent blockEvent(utility::PipelineEventType type, const std::string& source, bool reportStart);
    BlockPipelineEvent inputBlockEvent(bool reportStart = true);
    BlockPipelineEvent outputBlockEvent(bool reportStart = true);

    class Impl;

private:
    JoiningThread thread;
    std::atomic<bool> running{false};

public:
    /// Where the node's pipeline events leave it.
    Output pipelineEventOutput{*this, {"pipelineEventOutput", "", {{DatatypeEnum::PipelineEvent, false}}}};

protected:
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
