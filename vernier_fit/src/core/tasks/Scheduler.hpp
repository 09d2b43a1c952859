#pragma once

#include "core/InternalApi.hpp"

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vrnf {

/// A FIFO queue of suspended coroutines and whatever resumes them.
class VRNF_INTERNAL_API Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    /// Frees the queue without resuming what is left in it.
    virtual ~Scheduler() = default;

    /// Takes every queued handle out without resuming it and destroys its frame, so that whoever
    /// waits for it sees a cancellation; then waits until idle.
    virtual void cancelPending() = 0;
    /// Queues `handle` for resumption.
    virtual void schedule(std::coroutine_handle<> handle) = 0;
    /// Blocks until nothing is queued and nothing is being resumed.
    virtual void waitIdle() = 0;
    /// The number of queued handles (not those being resumed).
    virtual std::size_t pendingCount() { return queue.size(); }

protected:
    std::deque<std::coroutine_handle<>> queue;
};

/// The worker pool behind every task of the library.
class VRNF_INTERNAL_API MultiThreadScheduler : public Scheduler {
public:
    /// Starts `workerCount` threads; fails with the thread library's error when one cannot start.
    explicit MultiThreadScheduler(std::size_t workerCount);
    /// Stops and joins the workers; handles still queued are never resumed: their frames are
    /// destroyed, which wakes their waiters with a cancellation.
    ~MultiThreadScheduler() override;

    void cancelPending() override;
    void schedule(std::coroutine_handle<> handle) override;
    void waitIdle() override;
    std::size_t pendingCount() override;

    std::size_t workerCount() const noexcept { return workers.size(); }
    /// Whether destruction has begun.
    virtual bool isStopping();

private:
    void workerLoop();
    /// Destroys the frames of `handles`; their destruction may schedule continuations.
    static void destroyFrames(std::deque<std::coroutine_handle<>>& handles) noexcept;

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable idle;
    std::size_t inFlight = 0;
    /// Workers waiting on workAvailable: a schedule wakes one only when there is one.
    std::size_t sleeping = 0;
    bool stopping = false;
};

/// The scheduler every Task of the library runs on: made when the library is loaded and
/// stopped when it is unloaded. Throws std::logic_error when none is installed.
VRNF_INTERNAL_API Scheduler& globalScheduler();
/// Installs `scheduler` as the global one and returns the previous one. The library installs
/// its own at load; tests put a scheduler of their own in place for a while.
VRNF_INTERNAL_API Scheduler* exchangeGlobalScheduler(Scheduler* scheduler) noexcept;

}  // namespace vrnf
