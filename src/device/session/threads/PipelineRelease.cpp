#include "device/session/threads/PipelineRelease.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "pipeline/PipelineImpl.hpp"

namespace tavk::session {
namespace {

struct ReleaseQueue {
    std::mutex mutex;
    std::condition_variable handedOver;
    std::condition_variable released;
    std::deque<std::shared_ptr<PipelineImpl>> pending;
    bool threadStarted = false;
    std::thread::id releaser;
    // The pipeline the release thread drops now (its nodes may still be stopping).
    std::weak_ptr<PipelineImpl> dropping;
    // Pipelines handed over and dropped since the start, for waitForHandedOverReleases.
    std::uint64_t handedOverCount = 0;
    std::uint64_t releasedCount = 0;
};

// Never destroyed: its thread is never joined, and may still wait on it while the process exits.
ReleaseQueue& releaseQueue() {
    static auto* const queue = new ReleaseQueue;
    return *queue;
}

[[noreturn]] void releaseForever(ReleaseQueue& queue) {
    ::pthread_setname_np(::pthread_self(), "PipelineRelease");
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.releaser = std::this_thread::get_id();
    }
    for (;;) {
        std::shared_ptr<PipelineImpl> next;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.handedOver.wait(lock, [&] { return !queue.pending.empty(); });
            next = std::move(queue.pending.front());
            queue.pending.pop_front();
            queue.dropping = next;
        }
        // The last reference, often: the pipeline stops and closes its devices here.
        next.reset();
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.dropping.reset();
            ++queue.releasedCount;
        }
        queue.released.notify_all();
    }
}

// PipelineThreadScope objects alive on this thread.
thread_local int pipelineThreadScopes = 0;

template <class A, class B>
bool sameObject(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Under the queue's lock.
void startLocked(ReleaseQueue& queue) {
    if (queue.threadStarted) return;
    try {
        std::thread([&queue] { releaseForever(queue); }).detach();
        queue.threadStarted = true;
    } catch (const std::system_error&) {
        // No thread to be had now: what is handed over waits for the next attempt.
    }
}

}  // namespace

void startReleaseThread() {
    auto& queue = releaseQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    startLocked(queue);
}

void releaseAwayFromSessions(std::shared_ptr<PipelineImpl> pipeline) {
    if (!pipeline) return;
    auto& queue = releaseQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.pending.push_back(std::move(pipeline));
        ++queue.handedOverCount;
        startLocked(queue);
    }
    queue.handedOver.notify_one();
}

void waitForHandedOverReleases() {
    auto& queue = releaseQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (std::this_thread::get_id() == queue.releaser) return;
    const auto handedOverBefore = queue.handedOverCount;
    // Without a thread what was handed over waits for one: nothing is being dropped now.
    queue.released.wait(lock, [&] { return queue.releasedCount >= handedOverBefore || !queue.threadStarted; });
}

void waitForReleaseOf(const std::weak_ptr<PipelineImpl>& pipeline) {
    if (sameObject(pipeline, std::weak_ptr<PipelineImpl>{})) return;  // never owned a pipeline
    auto& queue = releaseQueue();
    if (pipelineThreadScopes > 0) return;
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (std::this_thread::get_id() == queue.releaser) return;
    queue.released.wait(lock, [&] {
        if (!queue.threadStarted) return true;
        if (sameObject(queue.dropping, pipeline)) return false;
        return std::none_of(queue.pending.begin(), queue.pending.end(),
                            [&](const std::shared_ptr<PipelineImpl>& held) { return sameObject(held, pipeline); });
    });
}

PipelineThreadScope::PipelineThreadScope() {
    ++pipelineThreadScopes;
}

PipelineThreadScope::~PipelineThreadScope() {
    --pipelineThreadScopes;
}

}  // namespace tavk::session
