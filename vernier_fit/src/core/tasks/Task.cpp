#include "core/tasks/Task.hpp"

#include "core/tasks/Scheduler.hpp"

namespace vrnf {

namespace {

std::exception_ptr cancellation() {
    return std::make_exception_ptr(TaskCancelled("Task was cancelled before it completed."));
}

}  // namespace

// ---- promise ----

TaskPromise::TaskPromise() : frameInfo(std::make_shared<FrameInfo>()) {}

TaskPromise::~TaskPromise() {
    if(!completed) {
        // Destroyed while suspended: whoever waits must not read this as success.
        frameInfo->exception = cancellation();
        if(continuation) {
            try {
                globalScheduler().schedule(continuation);
            } catch(...) {
                // No scheduler any more (library unloading): nothing can resume the awaiter.
            }
        }
    }
    frameInfo->done.store(true, std::memory_order_release);
    if(frameInfo->waited.load(std::memory_order_acquire)) frameInfo->done.notify_all();
}

Task TaskPromise::get_return_object() noexcept {
    return Task(std::coroutine_handle<TaskPromise>::from_promise(*this), frameInfo);
}

std::suspend_never TaskPromise::final_suspend() noexcept {
    completed = true;
    if(continuation) globalScheduler().schedule(continuation);
    return {};
}

void TaskPromise::return_value(Result<void> result) { frameInfo->value = result; }

void TaskPromise::unhandled_exception() noexcept { frameInfo->exception = std::current_exception(); }

// ---- task ----

Task::Task(Task&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), frameInfo(std::move(other.frameInfo)) {}

Task& Task::operator=(Task&& other) noexcept {
    if(this != &other) {
        if(handle) handle.destroy();
        handle = std::exchange(other.handle, nullptr);
        frameInfo = std::move(other.frameInfo);
    }
    return *this;
}

Task::~Task() {
    // A Task that was never started still owns its frame: destroy it unrun.
    if(handle) handle.destroy();
}

std::coroutine_handle<TaskPromise> Task::release() {
    if(!handle) throw std::logic_error(frameInfo ? "Task was already started." : "Task has no coroutine frame.");
    return std::exchange(handle, nullptr);
}

bool Task::await_suspend(std::coroutine_handle<> awaiting) {
    if(!handle) return false;  // nothing to run: await_resume reports what is missing
    auto frame = release();
    frame.promise().continuation = awaiting;
    globalScheduler().schedule(frame);
    return true;
}

Result<void> Task::await_resume() const {
    if(!frameInfo) throw std::runtime_error("Task completed without frame_info.");
    if(frameInfo->exception) std::rethrow_exception(frameInfo->exception);
    if(!frameInfo->value) throw std::runtime_error("Task completed without value and without exception.");
    return *frameInfo->value;
}

void Task::wait() {
    if(!frameInfo) throw std::runtime_error("Task completed without frame_info.");
    auto frame = release();
    const std::shared_ptr<FrameInfo> info = frameInfo;
    info->done.store(false, std::memory_order_relaxed);
    info->waited.store(true, std::memory_order_release);
    try {
        globalScheduler().schedule(frame);
    } catch(...) {
        frame.destroy();
        throw;
    }
    while(!info->done.load(std::memory_order_acquire)) info->done.wait(false, std::memory_order_acquire);
    if(info->exception) std::rethrow_exception(info->exception);
}

// ---- whenAll ----

namespace {

/// A child wrapper's place in the shared state. It reports the child's outcome exactly once:
/// from the wrapper's body, or, when the wrapper frame is destroyed before that, as a
/// cancellation from its destructor, so that the awaiting coroutine is never left waiting.
class ChildSlot {
public:
    ChildSlot(std::shared_ptr<WaitAllState> state, std::size_t index) : state(std::move(state)), index(index) {}
    ChildSlot(ChildSlot&& other) noexcept : state(std::move(other.state)), index(other.index) {}
    ChildSlot(const ChildSlot&) = delete;
    ChildSlot& operator=(const ChildSlot&) = delete;
    ChildSlot& operator=(ChildSlot&&) = delete;
    ~ChildSlot() {
        if(state) finish(cancellation());
    }

    void finish(std::exception_ptr error) noexcept {
        const std::shared_ptr<WaitAllState> shared = std::move(state);
        // The outcome is stored before the release-decrement, so the child that brings the count
        // to 0 hands every outcome to the continuation.
        shared->errors[index] = std::move(error);
        if(shared->pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && shared->continuation) {
            globalScheduler().schedule(shared->continuation);
        }
    }

private:
    std::shared_ptr<WaitAllState> state;
    std::size_t index;
};

Task whenAllChild(ChildSlot slot, Task task) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch(...) {
        error = std::current_exception();
    }
    slot.finish(error);
    if(error) std::rethrow_exception(error);
    co_return Result<void>{};
}

Task waitAllBody(std::vector<Task> tasks) {
    co_await whenAll(std::move(tasks));
    co_return Result<void>{};
}

}  // namespace

WhenAllAwaiter whenAll(std::vector<Task>&& tasks) {
    auto state = std::make_shared<WaitAllState>();
    state->pending.store(tasks.size(), std::memory_order_relaxed);
    state->errors.resize(tasks.size());
    state->children.reserve(tasks.size());
    for(std::size_t i = 0; i < tasks.size(); ++i) {
        state->children.push_back(whenAllChild(ChildSlot(state, i), std::move(tasks[i])));
    }
    tasks.clear();
    return WhenAllAwaiter(std::move(state));
}

WhenAllAwaiter whenAll(Task first, Task second) {
    std::vector<Task> tasks;
    tasks.reserve(2);
    tasks.push_back(std::move(first));
    tasks.push_back(std::move(second));
    return whenAll(std::move(tasks));
}

WhenAllAwaiter::~WhenAllAwaiter() {
    // Never awaited: the unstarted wrappers hold the state; destroying them breaks that cycle.
    if(state && !suspended) state->children.clear();
}

bool WhenAllAwaiter::await_ready() const noexcept { return state->pending.load(std::memory_order_acquire) == 0; }

void WhenAllAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
    suspended = true;
    // The last child may resume the awaiting coroutine (and so destroy this awaiter) before the
    // loop ends: work on a reference of our own.
    const std::shared_ptr<WaitAllState> shared = state;
    shared->continuation = awaiting;
    Scheduler& scheduler = globalScheduler();
    const std::size_t count = shared->children.size();
    for(std::size_t i = 0; i < count; ++i) scheduler.schedule(shared->children[i].release());
}

void WhenAllAwaiter::await_resume() const {
    for(const auto& error : state->errors) {
        if(error) std::rethrow_exception(error);
    }
}

void waitAll(std::vector<Task>& tasks) {
    Task all = waitAllBody(std::move(tasks));
    tasks.clear();
    all.wait();
}

}  // namespace vrnf
