#include "device/session/threads/PipelineRelease.hpp"

#include <pthread.h>

#include <condition_variable>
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
    std::deque<std::shared_ptr<PipelineImpl>> pending;
    bool threadStarted = false;
};

// Never destroyed: its thread is never joined, and may still wait on it while the process exits.
ReleaseQueue& releaseQueue() {
    static auto* const queue = new ReleaseQueue;
    return *queue;
}

[[noreturn]] void releaseForever(ReleaseQueue& queue) {
    ::pthread_setname_np(::pthread_self(), "PipelineRelease");
    for (;;) {
        std::shared_ptr<PipelineImpl> next;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.handedOver.wait(lock, [&] { return !queue.pending.empty(); });
            next = std::move(queue.pending.front());
            queue.pending.pop_front();
        }
        // The last reference, often: the pipeline stops and closes its devices here.
        next.reset();
    }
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
        startLocked(queue);
    }
    queue.handedOver.notify_one();
}

}  // namespace tavk::session
