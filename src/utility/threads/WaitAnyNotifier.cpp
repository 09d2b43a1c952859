/*
 * Lets one thread sleep until a predicate holds while other threads wake it. The wake-up is kept
 * in a flag set under the mutex, so a notify landing between the predicate check and the sleep is
 * not lost. The predicate runs without the mutex.
 */
#include "tavk/utility/WaitAnyNotifier.hpp"

#include <stdexcept>

namespace tavk::utility {

void WaitAnyNotifier::notify() {
    bool wasNotified = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wasNotified = notified;
        notified = true;
    }
    // A flag already set means an earlier wake-up is still unconsumed, so no second signal is
    // needed.
    if (!wasNotified) condition.notify_one();
}

void WaitAnyNotifier::enter() {
    if (waiting.exchange(true)) {
        throw std::runtime_error("WaitAnyNotifier: Multiple threads waiting on the same notifier is not supported");
    }
}

void WaitAnyNotifier::wait(const std::function<bool()>& predicate) {
    enter();
    try {
        while (!predicate()) {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return notified; });
            notified = false;
        }
    } catch (...) {
        waiting = false;
        throw;
    }
    waiting = false;
}

bool WaitAnyNotifier::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    enter();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    try {
        while (!predicate()) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!condition.wait_until(lock, deadline, [&] { return notified; })) {
                // The deadline passed without a wake-up: the predicate gets one last check, again
                // without the mutex.
                lock.unlock();
                waiting = false;
                return predicate();
            }
            notified = false;
        }
    } catch (...) {
        waiting = false;
        throw;
    }
    waiting = false;
    return true;
}

}  // namespace tavk::utility
