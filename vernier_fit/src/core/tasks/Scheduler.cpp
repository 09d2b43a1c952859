/*
 * Runs queued coroutine handles on a fixed set of worker threads and keeps the process-wide
 * pointer through which tasks find their scheduler. A handle enters the queue through schedule(),
 * is resumed by a worker outside the lock, and stays counted in inFlight from queueing until that
 * resume has returned. One mutex guards the queue, the counters and the stop flag. Frames that
 * will not be resumed are destroyed instead, outside the mutex because their destruction can call
 * schedule() again.
 */
#include "core/tasks/Scheduler.hpp"

#include <atomic>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace vrnf {

namespace {
// Constant initialization makes the pointer readable even from other static initializers. It does
// not own the scheduler.
constinit std::atomic<Scheduler*> installedScheduler{nullptr};
}  // namespace

Scheduler& globalScheduler() {
    Scheduler* scheduler = installedScheduler.load(std::memory_order_acquire);
    if(scheduler == nullptr) throw std::logic_error("The vernier_fit scheduler is not running.");
    return *scheduler;
}

// Passing null uninstalls the scheduler, after which globalScheduler() throws. The release half
// pairs with the acquire load there, so a reader sees the scheduler fully constructed.
Scheduler* exchangeGlobalScheduler(Scheduler* scheduler) noexcept {
    return installedScheduler.exchange(scheduler, std::memory_order_acq_rel);
}

MultiThreadScheduler::MultiThreadScheduler(std::size_t workerCount) {
    workers.reserve(workerCount);
    try {
        for(std::size_t i = 0; i < workerCount; ++i) workers.emplace_back([this] { workerLoop(); });
    } catch(...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        workAvailable.notify_all();
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined here.
        for(auto& worker : workers) worker.join();
        throw;
    }
}

MultiThreadScheduler::~MultiThreadScheduler() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workAvailable.notify_all();
    for(auto& worker : workers) worker.join();
    workers.clear();
    // No worker runs any more. Destroying a queued frame may queue its continuation, whose
    // frame is destroyed in the next round, so that every waiter up the chain wakes.
    for(;;) {
        std::deque<std::coroutine_handle<>> left;
        {
            std::lock_guard<std::mutex> lock(mutex);
            left.swap(queue);
            inFlight = 0;
        }
        if(left.empty()) break;
        destroyFrames(left);
    }
}

void MultiThreadScheduler::destroyFrames(std::deque<std::coroutine_handle<>>& handles) noexcept {
    for(auto handle : handles) {
        if(handle) handle.destroy();
    }
    handles.clear();
}

void MultiThreadScheduler::schedule(std::coroutine_handle<> handle) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(handle);
        ++inFlight;
        // A worker raises sleeping under this same mutex before it waits, so either it is seen
        // here or it finds the new handle itself.
        wake = sleeping != 0;
    }
    if(wake) workAvailable.notify_one();
}

void MultiThreadScheduler::workerLoop() {
    bool resumedOne = false;
    std::unique_lock<std::mutex> lock(mutex);
    for(;;) {
        // The bookkeeping of the handle just resumed and the taking of the next one share a lock.
        if(resumedOne) {
            if(inFlight != 0) --inFlight;
            if(inFlight == 0 && queue.empty()) idle.notify_all();
            resumedOne = false;
        }
        while(queue.empty()) {
            if(stopping) return;
            ++sleeping;
            workAvailable.wait(lock);
            --sleeping;
        }
        // Stopping wins over a non-empty queue: what is left is for the destructor to destroy.
        if(stopping) return;
        const std::coroutine_handle<> handle = queue.front();
        queue.pop_front();
        lock.unlock();
        try {
            handle.resume();
        } catch(const std::exception& e) {
            std::cerr << "MultiThreadScheduler worker caught exception escaping coroutine resume: " << e.what()
                      << std::endl;
        } catch(...) {
            std::cerr << "MultiThreadScheduler worker caught non-standard exception escaping coroutine resume."
                      << std::endl;
        }
        resumedOne = true;
        lock.lock();
    }
}

void MultiThreadScheduler::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    // A coroutine that schedules another while running takes inFlight from 1 to 2 and then back to
    // 1, so a chain never looks idle between its links.
    idle.wait(lock, [this] { return queue.empty() && inFlight == 0; });
}

void MultiThreadScheduler::cancelPending() {
    std::deque<std::coroutine_handle<>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(queue);
        // Only the dropped handles leave the count: with 5 in flight and 3 of them queued, the 2
        // being resumed remain.
        inFlight = inFlight > dropped.size() ? inFlight - dropped.size() : 0;
    }
    // Outside the lock: a destroyed frame schedules its continuation, which then sees the
    // cancellation as the exception of the task it awaited.
    destroyFrames(dropped);
    bool nowIdle = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        nowIdle = queue.empty() && inFlight == 0;
    }
    if(nowIdle) idle.notify_all();
    waitIdle();
}

std::size_t MultiThreadScheduler::pendingCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

bool MultiThreadScheduler::isStopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
}

}  // namespace vrnf
