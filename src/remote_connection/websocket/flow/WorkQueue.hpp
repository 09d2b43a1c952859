#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "remote_connection/websocket/server/ServerTypes.hpp"

namespace foxglove {

/// Worker threads that run the handling of client frames in arrival order.
class TAVK_INTERNAL_API WorkQueue {
   public:
    WorkQueue(LogCallback log, size_t threadCount);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    /// Queues a task; discarded once the queue is stopped.
    void addCallback(std::function<void()> task);
    /// Wakes every worker; queued tasks are discarded, a running one finishes.
    void stop();

   private:
    void work();

    LogCallback _log;
    std::atomic<bool> _quit{false};
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _tasks;
    std::vector<std::thread> _workers;
};

}  // namespace foxglove
