// The worker pool: FIFO order, idle and pending bookkeeping, cancellation and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.hpp"
#include "core/tasks/Scheduler.hpp"
#include "core/tasks/Task.hpp"

namespace vrnf {
namespace {

using test::Gate;
using test::LifeProbe;
using test::ScopedScheduler;
using test::startOn;

Task record(int id, std::mutex& mutex, std::vector<int>& order) {
    {
        // Tasks may run on several workers, so the shared list is written under the lock. The
        // block ends before the co_return, so the lock is not held while the task completes.
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(id);
    }
    co_return Result<void>{};
}

// The probe is passed by value and so lives in the coroutine frame. Its counter goes up when the
// frame is destroyed, whether or not the body ran, while `ran` counts only bodies that ran.
Task probed(LifeProbe probe, std::atomic<int>& ran) {
    ++ran;
    co_return Result<void>{};
}

TEST(MultiThreadScheduler, ResumesInTheOrderScheduled) {
    MultiThreadScheduler scheduler(1);
    std::mutex mutex;
    std::vector<int> order;
    Gate gate;
    Task hold = test::gateTask(gate);
    startOn(scheduler, hold);
    // Once the gate is entered, the only worker is held and its handle has left the queue. Without
    // this wait the count below could be 9 instead of 8.
    gate.waitEntered();
    std::vector<Task> tasks;
    for(int id = 0; id < 8; ++id) {
        tasks.push_back(record(id, mutex, order));
        startOn(scheduler, tasks.back());
    }
    EXPECT_EQ(scheduler.pendingCount(), 8u) << "the handle being resumed is not pending";
    gate.open();
    scheduler.waitIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(MultiThreadScheduler, WaitIdleOnAnIdleSchedulerReturnsAtOnce) {
    MultiThreadScheduler scheduler(2);
    scheduler.waitIdle();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(scheduler.workerCount(), 2u);
}

TEST(MultiThreadScheduler, CancelPendingDestroysQueuedFramesUnrun) {
    MultiThreadScheduler scheduler(1);
    Gate gate;
    Task hold = test::gateTask(gate);
    startOn(scheduler, hold);
    gate.waitEntered();
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    std::vector<Task> queued;
    for(int i = 0; i < 3; ++i) {
        queued.push_back(probed(LifeProbe(destroyed), ran));
        startOn(scheduler, queued.back());
    }
    // The gate opens only after all three frames are gone, so they have to be destroyed while the
    // worker is still held. It needs its own thread because cancelPending() may block until the
    // running task ends.
    std::thread opener([&] {
        while(destroyed.load() < 3) std::this_thread::yield();
        gate.open();
    });
    scheduler.cancelPending();
    opener.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 3) << "dropped frames are destroyed, not leaked";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    for(const auto& task : queued) {
        ASSERT_TRUE(task.info()->done);
        // The task's shared info outlives the destroyed frame and holds the cancellation, so a
        // later wait on such a task ends instead of hanging.
        EXPECT_THROW(std::rethrow_exception(task.info()->exception), TaskCancelled);
    }
}

Task child(LifeProbe probe) { co_return Result<void>{}; }

// With one worker: the gate's wrapper runs, then the child's, so the gate holds the worker
// while the child itself waits in the queue.
Task parentOf(Gate& gate, std::atomic<int>& childDestroyed) {
    co_await whenAll(test::gateTask(gate), child(LifeProbe(childDestroyed)));
    co_return Result<void>{};
}

// A waiter blocked on a chain whose queued part is cancelled wakes with the cancellation.
TEST(MultiThreadScheduler, CancellingAQueuedChildWakesTheWaiterOfItsParent) {
    // The waiter below never names a scheduler, so it relies on this object to make its single
    // worker the one that tasks run on.
    ScopedScheduler one(1);
    Gate gate;
    std::atomic<int> childDestroyed{0};
    std::string outcome;
    std::thread waiter([&] {
        Task task = parentOf(gate, childDestroyed);
        try {
            task.wait();
            outcome = "success";
        } catch(const TaskCancelled&) {
            outcome = "cancelled";
        }
    });
    // The gate being entered and exactly one handle pending together mean that the child is queued
    // behind the held worker. Cancelling earlier could hit another part of the chain.
    gate.waitEntered();
    while(one->pendingCount() != 1) std::this_thread::yield();
    std::thread opener([&] {
        while(childDestroyed.load() == 0) std::this_thread::yield();
        gate.open();
    });
    one->cancelPending();
    opener.join();
    // `outcome` is a plain string written by the waiter thread, so it may be read only after this
    // join.
    waiter.join();
    EXPECT_EQ(outcome, "cancelled");
}

TEST(MultiThreadScheduler, DestructionJoinsTheWorkersWithoutResumingQueuedHandles) {
    auto scheduler = std::make_unique<MultiThreadScheduler>(2);
    Gate gate;
    Task holdA = test::gateTask(gate);
    Task holdB = test::gateTask(gate);
    startOn(*scheduler, holdA);
    startOn(*scheduler, holdB);
    // One entry is enough to pass this wait, so the loop after it goes on until both holding tasks
    // have left the queue. Only then are both workers taken and the next four tasks sure to stay
    // queued.
    gate.waitEntered();
    while(scheduler->pendingCount() != 0) std::this_thread::yield();
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    std::vector<Task> queued;
    for(int i = 0; i < 4; ++i) {
        queued.push_back(probed(LifeProbe(destroyed), ran));
        startOn(*scheduler, queued.back());
    }
    // reset() clears the unique_ptr before it runs the destructor, so the opener needs its own
    // pointer. The object stays alive while it is polled, because the destructor has to join
    // workers that wait for this very thread to open the gate.
    MultiThreadScheduler* raw = scheduler.get();
    std::thread opener([&] {
        while(!raw->isStopping()) std::this_thread::yield();
        gate.open();
    });
    scheduler.reset();
    opener.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 4);
    // Dropped tasks must also be marked done, or a thread waiting for one of them would never
    // wake.
    for(const auto& task : queued) EXPECT_TRUE(task.info()->done);
}

// A coroutine whose exceptions escape resume(), to see the worker report them and carry on.
struct Escaping {
    struct promise_type {
        Escaping get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // The body starts only when a worker resumes the handle, so the exception is thrown there
        // and not in the test thread that creates the coroutine.
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // Throwing again from here lets the exception leave resume() instead of being stored in
        // the promise.
        void unhandled_exception() { throw; }
    };
    std::coroutine_handle<promise_type> handle;
};

Escaping throwStandard() {
    throw std::runtime_error("escaped");
    // Never reached, but its presence is what makes the function a coroutine.
    co_return;
}

Escaping throwOther() {
    // An int does not derive from std::exception, so it has no what() text and takes the worker's
    // other report.
    throw 42;
    co_return;
}

TEST(MultiThreadScheduler, AnExceptionEscapingAResumeIsReportedAndTheWorkerCarriesOn) {
    MultiThreadScheduler scheduler(1);
    testing::internal::CaptureStderr();
    // `Escaping` has no destructor, so the frame outlives the temporary and the test has to
    // destroy it through this handle.
    const auto standard = throwStandard().handle;
    const auto other = throwOther().handle;
    scheduler.schedule(standard);
    scheduler.schedule(other);
    std::atomic<int> counter{0};
    // Body and probe share one counter: running adds one and destroying the frame adds another,
    // which makes the 2 expected below.
    Task after = probed(LifeProbe(counter), counter);
    startOn(scheduler, after);
    // All handles must be finished before the captured text is read, or a report could still be
    // missing from it.
    scheduler.waitIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MultiThreadScheduler worker caught exception escaping coroutine resume: escaped\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("MultiThreadScheduler worker caught non-standard exception escaping coroutine resume.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(counter, 2) << "the task after the failures ran (and its frame went)";
    // An exception leaving the body leaves the frame at its final suspend point.
    standard.destroy();
    other.destroy();
}

}  // namespace
}  // namespace vrnf
