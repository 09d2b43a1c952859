#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/utility/PipelineEventDispatcher.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include "device/session/threads/PipelineRelease.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"
#include "utility/logging/LogThreadPool.hpp"

namespace tavk {

class ThreadedNode::Impl {
public:
    /// Every node logger writes through the library's one logging pool.
    static const std::shared_ptr<spdlog::details::thread_pool>& threadPool;

    std::shared_ptr<spdlog::async_logger> logger;
};

const std::shared_ptr<spdlog::details::thread_pool>& ThreadedNode::Impl::threadPool = utility::logThreadPool();

namespace {

void nameCurrentThread(const std::string& name) {
    // Linux keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

ThreadedNode::ThreadedNode() : pimpl(std::make_unique<Impl>()) {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    pimpl->logger = std::make_shared<spdlog::async_logger>("ThreadedNode", std::move(sink), Impl::threadPool,
                                                           spdlog::async_overflow_policy::block);
    const auto level = utility::getEnvAs<std::string>("TARVIK_LEVEL", "", Logging::getInstance().logger, true);
    pimpl->logger->set_level(level.empty() ? spdlog::level::warn : Logging::parseLevel(level));
    // Ports the derived node declares pick the dispatcher up as they are made.
    eventDispatcher = std::make_unique<utility::PipelineEventDispatcher>(id, &pipelineEventOutput);
}

ThreadedNode::~ThreadedNode() = default;

const std::shared_ptr<spdlog::async_logger>& ThreadedNode::getLogger() const {
    return pimpl->logger;
}

void ThreadedNode::start() {
    if (running) {
        throw std::runtime_error(
            fmt::format("Node with id {} is already running. Cannot start it again. Node name: {}", id, getName()));
    }
    // A node run outside any pipeline has no id to report under and nothing to report to.
    if (id == -1 && eventDispatcher) eventDispatcher->sendEvents = false;
    onStart();
    running = true;
    thread = std::thread([this, self = weak_from_this().lock()] {
        const session::PipelineThreadScope pipelineThread;
        nameCurrentThread(fmt::format("{}({})", getName(), id));
        threadBody();
    });
}

void ThreadedNode::threadBody() {
    // A failure other than a closed queue stops the whole pipeline; nothing may escape the
    // thread (that would end the process).
    std::exception_ptr failure;
    std::string text;
    try {
        run();
        return;
    } catch (const MessageQueue::QueueException& e) {
        pimpl->logger->trace("Node stopped with a queue exception: {}", e.what());
        running = false;
        return;
    } catch (const std::runtime_error& e) {
        text = e.what();
    } catch (const std::exception& e) {
        text = e.what();
        failure = std::current_exception();
    } catch (...) {
        text = "unknown exception";
        failure = std::make_exception_ptr(
            std::runtime_error(fmt::format("Node {} (id {}) threw an unknown exception", getName(), id)));
    }
    pimpl->logger->error("Node threw exception, stopping the node. Exception message: {}", text);
    running = false;
    if (const auto impl = pipeline.lock()) {
        if (failure) impl->reportNodeFailure(failure);
        impl->stopAsync();
    }
}

void ThreadedNode::wait() {
    // On the node's own thread (its pipeline released there) there is nothing to join: a join
    // would fail, and under ThreadSanitizer the failed attempt loses track of the thread too.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void ThreadedNode::stop() {
    std::exception_ptr stopFailure;
    try {
        onStop();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    running = false;
    for (auto* input : getInputRefs()) input->close();
    if (stopFailure) std::rethrow_exception(stopFailure);
}

bool ThreadedNode::mainLoop() {
    if (eventDispatcher && eventDispatcher->isEnabled()) eventDispatcher->pingMainLoopEvent();
    return isRunning();
}

void ThreadedNode::setLogLevel(LogLevel level) {
    pimpl->logger->set_level(logLevelToSpdlogLevel(level, spdlog::level::warn));
}

LogLevel ThreadedNode::getLogLevel() const {
    return spdlogLevelToLogLevel(pimpl->logger->level(), LogLevel::WARN);
}

ThreadedNode::BlockPipelineEvent ThreadedNode::blockEvent(utility::PipelineEventType type, const std::string& source,
                                                          bool reportStart) {
    if (!eventDispatcher) return {};
    return eventDispatcher->blockEvent(type, source, std::nullopt, reportStart);
}

ThreadedNode::BlockPipelineEvent ThreadedNode::inputBlockEvent(bool reportStart) {
    if (!eventDispatcher) return {};
    return eventDispatcher->inputBlockEvent(reportStart);
}

ThreadedNode::BlockPipelineEvent ThreadedNode::outputBlockEvent(bool reportStart) {
    if (!eventDispatcher) return {};
    return eventDispatcher->outputBlockEvent(reportStart);
}

}  // namespace tavk
