#pragma once
// Small pieces the task and scheduler tests share: a scheduler installed as the global one for
// a test, a gate that holds a worker, and a probe that reports a frame's destruction.

#include <atomic>
#include <coroutine>
#include <memory>

#include "core/tasks/Scheduler.hpp"
#include "core/tasks/Task.hpp"

namespace vrnf::test {

/// Puts a scheduler with `workers` threads in place of the library's for the scope.
class ScopedScheduler {
public:
    explicit ScopedScheduler(std::size_t workers)
        : scheduler(std::make_unique<MultiThreadScheduler>(workers)), previous(exchangeGlobalScheduler(scheduler.get())) {}
    ~ScopedScheduler() {
        scheduler->waitIdle();
        exchangeGlobalScheduler(previous);
    }
    MultiThreadScheduler& operator*() { return *scheduler; }
    MultiThreadScheduler* operator->() { return scheduler.get(); }

private:
    std::unique_ptr<MultiThreadScheduler> scheduler;
    Scheduler* previous;
};

/// Holds whatever runs through it until opened.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> opened{false};

    void pass() {
        entered.store(true);
        entered.notify_all();
        while(!opened.load()) opened.wait(false);
    }
    void waitEntered() {
        while(!entered.load()) entered.wait(false);
    }
    void open() {
        opened.store(true);
        opened.notify_all();
    }
};

/// Counts its own destruction; passed by value into a coroutine it reports when the frame goes.
class LifeProbe {
public:
    explicit LifeProbe(std::atomic<int>& destroyed) : destroyed(&destroyed) {}
    LifeProbe(LifeProbe&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    LifeProbe(const LifeProbe&) = delete;
    LifeProbe& operator=(const LifeProbe&) = delete;
    LifeProbe& operator=(LifeProbe&&) = delete;
    ~LifeProbe() {
        if(destroyed != nullptr) ++*destroyed;
    }

private:
    std::atomic<int>* destroyed;
};

inline Task gateTask(Gate& gate) {
    gate.pass();
    co_return Result<void>{};
}

/// Runs a Task's frame on `scheduler` without waiting for it.
inline void startOn(Scheduler& scheduler, Task& task) { scheduler.schedule(task.release()); }

}  // namespace vrnf::test
