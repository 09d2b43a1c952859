// Tasks: lazy start, completion and failure, awaiting, whenAll/waitAll and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.hpp"
#include "core/tasks/Process.hpp"
#include "core/tasks/Task.hpp"

namespace vrnf {
namespace {

using test::Gate;
using test::LifeProbe;
using test::ScopedScheduler;

// Drives coroutine tasks through their whole life: created suspended, started by a wait or an
// await, and finished with either a value or an exception in the shared frame info. Small helper
// coroutines count their runs or endings in atomics owned by the test, which must outlive the
// frames because they are held by reference. The later tests combine such tasks with whenAll
// inside coroutines and waitAll outside them, and check which failure is reported and that frames
// which never ran are still destroyed.
Task count(std::atomic<int>& counter) {
    ++counter;
    co_return Result<void>{};
}

// The sleep blocks its worker instead of suspending. The counter rises before the throw, so a
// failed task also counts as ended. The message is taken by value, so the frame owns its text
// however late the body runs.
Task failAfter(std::string message, std::chrono::milliseconds delay, std::atomic<int>& ended) {
    std::this_thread::sleep_for(delay);
    ++ended;
    throw std::runtime_error(message);
    // Never reached, but needed: a co_return is what makes this function a coroutine. Without it
    // the call itself would throw, and no Task would exist.
    co_return Result<void>{};
}

Task succeedAfter(std::chrono::milliseconds delay, std::atomic<int>& ended) {
    std::this_thread::sleep_for(delay);
    ++ended;
    co_return Result<void>{};
}

// The probe is moved into the frame and reports when the frame goes. Moved-from probes hold a null
// pointer and report nothing, so one frame counts once.
Task probed(LifeProbe probe, std::atomic<int>& ran) {
    ++ran;
    co_return Result<void>{};
}

// Returns a fixed text when nothing is thrown, so a missing exception shows up as a failed string
// comparison.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch(const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Task, WaitRunsTheBodyOnAWorkerAndReturnsAfterIt) {
    std::atomic<int> counter{0};
    Task task = count(counter);
    EXPECT_EQ(counter, 0) << "a Task starts lazily";
    task.wait();
    EXPECT_EQ(counter, 1);
    ASSERT_TRUE(task.info()->value.has_value());
    EXPECT_EQ(task.info()->value->code, 0u);
    EXPECT_TRUE(task.info()->done);
}

TEST(Task, WaitRethrowsTheBodysException) {
    std::atomic<int> ended{0};
    Task task = failAfter("body failed", std::chrono::milliseconds(0), ended);
    EXPECT_EQ(messageOf([&] { task.wait(); }), "body failed");
    // A failed body leaves no value, so the presence of a value separates success from failure.
    EXPECT_FALSE(task.info()->value.has_value());
}

TEST(Task, StartingTwiceIsRefused) {
    std::atomic<int> counter{0};
    Task task = count(counter);
    task.wait();
    // The first wait used up the frame. The second must throw without running the body again,
    // hence the count of 1.
    EXPECT_THROW(task.wait(), std::logic_error);
    EXPECT_EQ(counter, 1);
}

TEST(Task, ATaskNeverStartedNeverRunsAndItsWaitersSeeACancellation) {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    std::shared_ptr<FrameInfo> info;
    {
        Task task = probed(LifeProbe(destroyed), ran);
        // The info is shared and outlives the Task, so the outcome can be read after the scope has
        // destroyed the frame.
        info = task.info();
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 1) << "the unstarted frame is destroyed with its Task, not leaked";
    EXPECT_TRUE(info->done);
    EXPECT_FALSE(info->value.has_value());
    ASSERT_TRUE(info->exception) << "no value and no exception would read as success";
    EXPECT_THROW(std::rethrow_exception(info->exception), TaskCancelled);
}

Task awaitDefaultTask() {
    // A default-constructed Task has no frame. Awaiting it throws inside this body, and the
    // exception reaches whoever waits for the outer task.
    Task nothing;
    co_await nothing;
    co_return Result<void>{};
}

TEST(Task, AwaitingATaskWithoutFrameFails) {
    Task task = awaitDefaultTask();
    EXPECT_EQ(messageOf([&] { task.wait(); }), "Task completed without frame_info.");
}

// A process awaiting sub-processes that await their own sub-tasks, side by side and in turn.
Task leaf(std::atomic<int>& counter) {
    ++counter;
    co_return Result<void>{};
}

// Counts 1 + 3 + 2 = 6 leaves.
Task middle(std::atomic<int>& counter) {
    co_await leaf(counter);
    std::vector<Task> side;
    for(int i = 0; i < 3; ++i) side.push_back(leaf(counter));
    co_await whenAll(std::move(side));
    co_await whenAll(leaf(counter), leaf(counter));
    co_return Result<void>{};
}

// One middle in turn and two side by side make three, hence 18 leaves in all.
Task top(std::atomic<int>& counter) {
    co_await middle(counter);
    co_await whenAll(middle(counter), middle(counter));
    co_return Result<void>{};
}

TEST(Task, NestedAwaitsCompleteWithOneWorker) {
    // With a single worker, an await that blocked its thread would hang here, as no thread would
    // be left for the child. Awaiting has to suspend and give the worker back.
    ScopedScheduler one(1);
    std::atomic<int> counter{0};
    Task task = top(counter);
    task.wait();
    EXPECT_EQ(counter, 3 * 6);
}

class ProcessOfTwoSteps : public Process {
public:
    Task run() override { return body(); }
    std::atomic<int> steps{0};

private:
    Task body() {
        co_await leaf(steps);
        co_await leaf(steps);
        // The status is set separately from the returned Result: the body ends normally,
        // runAndWait does not throw, and the caller finds the error in the process.
        status = Result<void>::error(0xE9003);
        co_return Result<void>{};
    }
};

TEST(Task, RunAndWaitLeavesTheOutcomeInTheProcess) {
    ProcessOfTwoSteps process;
    EXPECT_EQ(process.status.code, 0u);
    EXPECT_NE(process.utils, nullptr);
    process.runAndWait();
    EXPECT_EQ(process.steps, 2);
    EXPECT_EQ(process.status.code, 0xE9003u);
}

Task awaitNone(bool& resumedAtOnce) {
    auto awaiter = whenAll(std::vector<Task>{});
    // Asked by hand so the test can see the answer; the co_await that follows then goes through
    // the same awaiter.
    resumedAtOnce = awaiter.await_ready();
    co_await std::move(awaiter);
    co_return Result<void>{};
}

TEST(WhenAll, OfNothingCompletesWithoutSuspending) {
    bool resumedAtOnce = false;
    Task task = awaitNone(resumedAtOnce);
    task.wait();
    EXPECT_TRUE(resumedAtOnce);

    std::vector<Task> none;
    EXPECT_NO_THROW(waitAll(none));
}

TEST(WhenAll, RethrowsTheFirstFailureInVectorOrderOnceAllHaveEnded) {
    std::atomic<int> ended{0};
    std::vector<Task> tasks;
    tasks.push_back(succeedAfter(std::chrono::milliseconds(0), ended));
    // The fourth task needs no delay and this one sleeps 60 ms, yet this failure is the one
    // reported: position in the vector decides, not time.
    tasks.push_back(failAfter("second, slow", std::chrono::milliseconds(60), ended));
    tasks.push_back(succeedAfter(std::chrono::milliseconds(80), ended));
    tasks.push_back(failAfter("fourth, quick", std::chrono::milliseconds(0), ended));
    tasks.push_back(succeedAfter(std::chrono::milliseconds(30), ended));
    EXPECT_EQ(messageOf([&] { waitAll(tasks); }), "second, slow");
    EXPECT_EQ(ended, 5) << "every task runs to its end before the failure is reported";
    // waitAll takes the tasks over and leaves the vector empty.
    EXPECT_TRUE(tasks.empty());
}

// The child that fails must have stored its outcome before the awaiting coroutine runs: with
// the last child failing, a whenAll must never pass.
TEST(WhenAll, AFailingLastChildNeverPassesAsSuccess) {
    // Repeated because the fault it guards against depends on timing; the ASSERT stops at the
    // first bad round.
    for(int round = 0; round < 2000; ++round) {
        std::atomic<int> ended{0};
        std::vector<Task> tasks;
        tasks.push_back(succeedAfter(std::chrono::milliseconds(0), ended));
        tasks.push_back(failAfter("late failure", std::chrono::milliseconds(0), ended));
        ASSERT_EQ(messageOf([&] { waitAll(tasks); }), "late failure") << "round " << round;
    }
}

Task awaitTwoChildren(std::atomic<int>& ended) {
    // The left child fails later than the right one but comes first in the argument order, so its
    // message is the one that travels up.
    co_await whenAll(failAfter("left", std::chrono::milliseconds(5), ended),
                     failAfter("right", std::chrono::milliseconds(0), ended));
    co_return Result<void>{};
}

TEST(WhenAll, TheExceptionTravelsUpTheChainOfAwaitingTasks) {
    std::atomic<int> ended{0};
    Task task = awaitTwoChildren(ended);
    EXPECT_EQ(messageOf([&] { task.wait(); }), "left");
    EXPECT_EQ(ended, 2);
}

TEST(WhenAll, AnAwaiterDroppedUnawaitedDestroysItsChildrenUnrun) {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    {
        std::vector<Task> tasks;
        tasks.push_back(probed(LifeProbe(destroyed), ran));
        tasks.push_back(probed(LifeProbe(destroyed), ran));
        // The awaiter now owns the frames. It leaves the scope without being awaited and must
        // destroy them unstarted.
        auto awaiter = whenAll(std::move(tasks));
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace vrnf
