#pragma once
// Lets one reader wait on several node queues at once: each queue that signals to it counts its
// pushes and its close, and the reader waits for the count to move past the one it read before
// its last look into them, so a message that came during the look ends the wait at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavk::emulator {

class QueueSignal {
public:
    std::uint64_t count() const {
        std::lock_guard<std::mutex> lock(mutex);
        return changes;
    }

    void raise() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++changes;
        }
        changed.notify_all();
    }

    /// False when the count was still `seen` at `deadline`.
    bool waitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return changes != seen; });
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t changes = 0;
};

}  // namespace tavk::emulator
