#pragma once

#include "utility/InternalApi.hpp"
// A mutex that can be waited for with a deadline, made of a plain mutex and a condition
// variable. std::timed_mutex waits with pthread_mutex_clocklock, which ThreadSanitizer does not
// see, so every lock taken that way is reported as a false race; this one is seen whole.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavk::utility {

class TAVK_INTERNAL_API TimedMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(state);
        released.wait(guard, [this] { return !held; });
        held = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(state);
        if (held) return false;
        held = true;
        return true;
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(state);
        if (!released.wait_until(guard, deadline, [this] { return !held; })) return false;
        held = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(state);
            held = false;
        }
        released.notify_one();
    }

private:
    std::mutex state;
    std::condition_variable released;
    bool held = false;
};

}  // namespace tavk::utility
