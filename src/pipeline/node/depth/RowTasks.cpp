/*
 * Hands a numbered batch to kept threads by publishing the task, its count and a new generation
 * under the mutex, then sleeps until pending drops to zero. A worker compares the generation with
 * the last one it saw, so it joins a batch at most once, and it runs its task with the mutex
 * released. The destructor sets stopping, wakes the workers and joins them.
 */
#include "pipeline/node/depth/RowTasks.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavk::node {

struct RowTasks::State {
    std::mutex calls;  // one call at a time
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable finished;
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> errors;
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::size_t pending = 0;
    std::uint64_t generation = 0;
    bool stopping = false;

    void work(std::size_t k) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            start.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            // A worker added later starts with seen at 0 and may wake for a past generation while
            // task is null. Its k is at least the old count, so it goes back to waiting. In a pool
            // of 3 with a count of 2, worker 2 sits out the same way.
            if (k >= count) continue;
            const auto* current = task;
            lock.unlock();
            std::exception_ptr error;
            try {
                (*current)(k);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            // Stored by k, so the exception that run rethrows does not depend on which worker ends
            // first.
            errors[k] = error;
            if (--pending == 0) finished.notify_one();
        }
    }
};

RowTasks::RowTasks() : state(std::make_unique<State>()) {}

RowTasks::~RowTasks() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopping = true;
    }
    state->start.notify_all();
    for (auto& worker : state->workers) worker.join();
}

void RowTasks::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    std::lock_guard<std::mutex> call(state->calls);
    while (state->workers.size() < count) {
        const std::size_t k = state->workers.size();
        state->workers.emplace_back([this, k] { state->work(k); });
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->task = &task;
    state->count = count;
    state->pending = count;
    state->errors.assign(count, nullptr);
    ++state->generation;
    state->start.notify_all();
    state->finished.wait(lock, [&] { return state->pending == 0; });
    state->task = nullptr;
    for (const auto& error : state->errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace tavk::node
