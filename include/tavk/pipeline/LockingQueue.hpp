#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

namespace tavk {

/// What a push reports to its callback.
enum class LockingQueueState : std::int32_t {
    OK = 0,         ///< the element was appended
    BLOCKED = 1,    ///< a blocking push found the queue full and is about to wait
    TIMED_OUT = 2,  ///< a timed push gave up waiting for room
};

/// Bounded thread-safe FIFO. A push into a full queue waits (blocking) or drops the oldest
/// elements (non-blocking); a maximum size of 0 keeps nothing. `shutdown` is one-way and ends
/// every wait.
template <typename T>
class LockingQueue {
public:
    /// Called with the outcome and the element count at that moment; an empty callback is not
    /// called, and a blocked push then keeps the lock until it waits.
    using PushCallback = std::function<void(LockingQueueState, std::size_t)>;

    LockingQueue() = default;
    LockingQueue(unsigned maxSize, bool blocking) : maxSize(maxSize), blocking(blocking) {}
    LockingQueue(const LockingQueue& other) {
        std::lock_guard<std::mutex> lock(other.mutex);
        maxSize = other.maxSize;
        blocking = other.blocking;
        items = other.items;
        destroyed = other.destroyed.load();
    }
    LockingQueue& operator=(const LockingQueue&) = delete;

    unsigned getMaxSize() const {
        std::lock_guard<std::mutex> lock(mutex);
        return maxSize;
    }
    void setMaxSize(unsigned size) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            maxSize = size;
        }
        // A larger size makes room for writers already waiting.
        notFull.notify_all();
    }
    bool getBlocking() const {
        std::lock_guard<std::mutex> lock(mutex);
        return blocking;
    }
    void setBlocking(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        blocking = value;
    }
    std::uint32_t getSize() const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::uint32_t>(items.size());
    }
    bool isFull() const {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size() >= maxSize;
    }
    /// Lock-free: the flag is set once and never cleared.
    bool isDestroyed() const { return destroyed.load(std::memory_order_acquire); }

    /// Wakes every waiter; elements stay. Idempotent.
    void shutdown() {
        std::lock_guard<std::mutex> lock(mutex);
        if (destroyed) return;
        notFull.notify_all();
        notEmpty.notify_all();
        destroyed = true;
    }

    /// False only when a blocking push was ended by shutdown.
    bool push(const T& value, const PushCallback& callback) {
        std::unique_lock<std::mutex> lock(mutex);
        if (maxSize == 0) {
            items.clear();
            return true;
        }
        if (blocking) {
            if (items.size() >= maxSize) reportUnlocked(callback, LockingQueueState::BLOCKED, lock);
            notFull.wait(lock, [&] { return destroyed || items.size() < maxSize; });
            if (destroyed) return false;
        } else {
            dropToRoom();
        }
        return append(value, callback, lock);
    }

    /// False when no room appeared within `timeout` or the queue was shut down meanwhile.
    bool tryWaitAndPush(const T& value, std::chrono::milliseconds timeout, const PushCallback& callback) {
        const auto deadline = deadlineAfter(timeout);
        std::unique_lock<std::mutex> lock(mutex);
        if (maxSize == 0) {
            items.clear();
            return true;
        }
        if (blocking) {
            if (items.size() >= maxSize) {
                reportUnlocked(callback, LockingQueueState::BLOCKED, lock);
                const auto ready = [&] { return destroyed || items.size() < maxSize; };
                const bool gotRoom =
                    deadline ? notFull.wait_until(lock, *deadline, ready) : (notFull.wait(lock, ready), true);
                if (!gotRoom) {
                    reportUnlocked(callback, LockingQueueState::TIMED_OUT, lock);
                    return false;
                }
            }
            if (destroyed) return false;
        } else {
            dropToRoom();
        }
        return append(value, callback, lock);
    }

    /// False when the queue is shut down (even if elements remain). `remaining`, when given,
    /// receives the element count left after the pop, taken under the same lock.
    bool waitAndPop(T& out, std::size_t* remaining = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return destroyed || !items.empty(); });
        if (destroyed) return false;
        return popFront(out, lock, remaining);
    }

    bool tryWaitAndPop(T& out, std::chrono::milliseconds timeout, std::size_t* remaining = nullptr) {
        const auto deadline = deadlineAfter(timeout);
        std::unique_lock<std::mutex> lock(mutex);
        const auto ready = [&] { return destroyed || !items.empty(); };
        if (deadline) {
            if (!notEmpty.wait_until(lock, *deadline, ready)) return false;
        } else {
            notEmpty.wait(lock, ready);
        }
        if (destroyed) return false;
        return popFront(out, lock, remaining);
    }

    /// Never waits; also hands out elements after shutdown.
    bool tryPop(T& out, std::size_t* remaining = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        if (items.empty()) return false;
        return popFront(out, lock, remaining);
    }

    /// Hands every element, oldest first, to fn and removes it; false when empty. An exception
    /// from fn leaves the element being handled at the front.
    template <typename Fn>
    bool consumeAll(Fn&& fn) {
        std::unique_lock<std::mutex> lock(mutex);
        if (items.empty()) return false;
        while (!items.empty()) {
            fn(items.front());
            items.pop_front();
        }
        lock.unlock();
        notFull.notify_all();
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Empty optional: wait without limit (the deadline would overflow).
    static std::optional<Clock::time_point> deadlineAfter(std::chrono::milliseconds timeout) {
        const auto now = Clock::now();
        if (timeout.count() <= 0) return now;
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        if (timeout >= room) return std::nullopt;
        return now + timeout;
    }

    void dropToRoom() {
        while (!items.empty() && items.size() >= maxSize) items.pop_front();
    }

    bool append(const T& value, const PushCallback& callback, std::unique_lock<std::mutex>& lock) {
        items.push_back(value);
        const auto size = items.size();
        lock.unlock();
        // One element can satisfy one reader; waking them all only makes the others sleep again.
        notEmpty.notify_one();
        if (callback) callback(LockingQueueState::OK, size);
        return true;
    }

    // The callback runs without the queue's lock: what it does (reporting a pipeline event,
    // which may push into another queue, or into this one) must not wait for it.
    void reportUnlocked(const PushCallback& callback, LockingQueueState state, std::unique_lock<std::mutex>& lock) {
        if (!callback) return;
        const auto size = items.size();
        lock.unlock();
        callback(state, size);
        lock.lock();
    }

    bool popFront(T& out, std::unique_lock<std::mutex>& lock, std::size_t* remaining) {
        out = std::move(items.front());
        items.pop_front();
        if (remaining != nullptr) *remaining = items.size();
        lock.unlock();
        notFull.notify_one();
        return true;
    }

    unsigned maxSize = std::numeric_limits<std::uint32_t>::max();
    bool blocking = true;
    std::deque<T> items;
    mutable std::mutex mutex;
    std::atomic<bool> destroyed{false};
    std::condition_variable notFull;
    std::condition_variable notEmpty;
};

}  // namespace tavk
