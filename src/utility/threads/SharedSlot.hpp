#pragma once
// A shared pointer that one thread replaces while others take copies of it. A mutex guards it,
// not std::atomic<std::shared_ptr>: libstdc++ 12 builds that on a lock bit inside the control
// word which ThreadSanitizer cannot follow, so every load beside a store is reported as a race,
// and a race report in our own code must always mean one. Loads are rare next to the work done
// with what they return (a device call, a gate request), so the lock costs nothing measurable.

#include <memory>
#include <mutex>
#include <utility>

namespace tavk::utility {

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load() const {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }

    /// The previous value is released outside the lock: its destructor may take locks of its own.
    void store(std::shared_ptr<T> next) {
        exchange(std::move(next));
    }

    std::shared_ptr<T> exchange(std::shared_ptr<T> next) {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(value, next);
        return next;
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<T> value;
};

}  // namespace tavk::utility
