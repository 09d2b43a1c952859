#pragma once

#include "core/InternalApi.hpp"

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vrnf/Result.hpp"

namespace vrnf {

class Task;

/// The outcome of one coroutine frame, shared by its promise and every Task that refers to it;
/// it outlives the frame while a Task holds it.
struct VRNF_INTERNAL_API FrameInfo {
    std::optional<Result<void>> value;
    std::exception_ptr exception;
    /// Set when the frame is destroyed. Task::wait blocks on it with the atomic wait; nothing
    /// else may, since only a frame whose Task is waited notifies it.
    std::atomic<bool> done{false};
    /// Set by Task::wait before the frame is queued. Only then is `done` notified: a notify
    /// costs a locked add on a slot shared with unrelated waiters, and a futex wake of whoever
    /// waits on an address that hashes to that slot.
    std::atomic<bool> waited{false};
};

/// The exception a waiter sees when a frame is destroyed before its body completed (a Task
/// dropped unstarted, or a queued frame cancelled or dropped at scheduler shutdown).
class VRNF_INTERNAL_API TaskCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VRNF_INTERNAL_API TaskPromise {
    TaskPromise();
    TaskPromise(const TaskPromise&) = delete;
    TaskPromise& operator=(const TaskPromise&) = delete;
    /// Ends the frame: a frame that did not complete records a cancellation (and passes it on
    /// to whatever awaits it), then `done` is set and every waiter woken.
    ~TaskPromise();

    Task get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    /// Schedules the continuation, then lets the frame destroy itself.
    std::suspend_never final_suspend() noexcept;
    void return_value(Result<void> result);
    void unhandled_exception() noexcept;

    std::shared_ptr<FrameInfo> frameInfo;
    std::coroutine_handle<> continuation;
    bool completed = false;
};

/// A lazily started coroutine frame whose value is a Result<void>. A Task is started exactly
/// once: by wait(), by being awaited, or through whenAll. Until then the Task owns the frame
/// and destroying the Task destroys it unrun; once started, the frame destroys itself when it
/// completes and the Task only keeps the FrameInfo.
class VRNF_INTERNAL_API Task {
public:
    using promise_type = TaskPromise;

    Task() = default;
    Task(std::coroutine_handle<TaskPromise> handle, std::shared_ptr<FrameInfo> frameInfo) noexcept
        : handle(handle), frameInfo(std::move(frameInfo)) {}
    Task(Task&& other) noexcept;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    bool await_ready() const noexcept { return false; }
    /// Runs the awaited frame with `awaiting` as its continuation.
    bool await_suspend(std::coroutine_handle<> awaiting);
    Result<void> await_resume() const;

    /// Runs the Task and blocks the calling thread until its frame is done; rethrows the
    /// Task's exception. Never call it from inside a Task.
    void wait();

    const std::shared_ptr<FrameInfo>& info() const noexcept { return frameInfo; }
    bool started() const noexcept { return !handle; }

    /// Hands the frame over for running: the Task no longer owns it. Throws std::logic_error
    /// when the Task has no frame or was started before.
    std::coroutine_handle<TaskPromise> release();

private:
    std::coroutine_handle<TaskPromise> handle;  // owned until started
    std::shared_ptr<FrameInfo> frameInfo;
};

/// Shared by a whenAll awaiter and its child wrappers.
struct VRNF_INTERNAL_API WaitAllState {
    std::atomic<std::size_t> pending{0};
    std::coroutine_handle<> continuation;
    std::vector<Task> children;
    /// Outcome of child i, stored before that child counts itself finished.
    std::vector<std::exception_ptr> errors;
};

/// Awaiting it runs all children side by side and resumes once every one has ended; it then
/// rethrows the exception of the first failed child in input order.
class VRNF_INTERNAL_API WhenAllAwaiter {
public:
    explicit WhenAllAwaiter(std::shared_ptr<WaitAllState> state) : state(std::move(state)) {}
    WhenAllAwaiter(WhenAllAwaiter&& other) noexcept
        : state(std::move(other.state)), suspended(std::exchange(other.suspended, false)) {}
    WhenAllAwaiter(const WhenAllAwaiter&) = delete;
    WhenAllAwaiter& operator=(const WhenAllAwaiter&) = delete;
    WhenAllAwaiter& operator=(WhenAllAwaiter&&) = delete;
    ~WhenAllAwaiter();

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const;

private:
    std::shared_ptr<WaitAllState> state;
    bool suspended = false;
};

VRNF_INTERNAL_API WhenAllAwaiter whenAll(std::vector<Task>&& tasks);
VRNF_INTERNAL_API WhenAllAwaiter whenAll(Task first, Task second);

/// Runs all tasks concurrently, blocks until every one has finished, then rethrows the
/// exception of the first failed task in vector order. The vector is moved from.
VRNF_INTERNAL_API void waitAll(std::vector<Task>& tasks);

}  // namespace vrnf
