/*
 * Runs queued tasks on a fixed set of threads that share one deque, a mutex and a quit flag. Tasks
 * are taken in arrival order, but with several workers they can overlap and finish in another
 * order.
 */
#include "remote_connection/websocket/flow/WorkQueue.hpp"

#include <exception>
#include <string>

namespace foxglove {

WorkQueue::WorkQueue(LogCallback log, size_t threadCount) : _log(std::move(log)) {
    _workers.reserve(threadCount);
    for (size_t i = 0; i < threadCount; ++i) _workers.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    stop();
    for (auto& worker : _workers) {
        if (worker.joinable()) worker.join();
    }
}

void WorkQueue::addCallback(std::function<void()> task) {
    if (_quit) return;
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    _cv.notify_one();
}

void WorkQueue::stop() {
    {
        // Setting the flag under the mutex stops a worker from testing the wait condition, missing
        // the notification and then sleeping for good.
        std::lock_guard lock(_mutex);
        _quit = true;
    }
    _cv.notify_all();
}

void WorkQueue::work() {
    while (!_quit) {
        std::function<void()> task;
        {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return _quit || !_tasks.empty(); });
            if (_quit) break;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        // An exception that left the thread function would end the process, so it is logged and
        // the worker goes on. The task runs without the lock, so others can queue and take work
        // meanwhile.
        try {
            task();
        } catch (const std::exception& e) {
            if (_log) _log(WebSocketLogLevel::Error, (std::string("Caught unhandled exception in calback_queue") + e.what()).c_str());
        } catch (...) {
            if (_log) _log(WebSocketLogLevel::Error, "Caught unhandled exception in calback_queue");
        }
    }
}

}  // namespace foxglove
