#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tavk::utility {

/// Listener shared by the queues of one waitAny call: any of them wakes the one waiting thread.
/// A notification that arrives before the wait is remembered, so none is lost between a
/// predicate check and the wait.
class TAVK_API WaitAnyNotifier {
public:
    /// Wakes the waiting thread, or the next wait when none waits yet.
    void notify();
    /// Waits until `predicate` holds. Throws std::runtime_error when another thread already
    /// waits on this notifier.
    void wait(const std::function<bool()>& predicate);
    /// As wait, up to `timeout`; returns the predicate's last value.
    bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

private:
    void enter();

    std::mutex mutex;
    std::condition_variable condition;
    bool notified = false;
    std::atomic<bool> waiting{false};
};

}  // namespace tavk::utility
