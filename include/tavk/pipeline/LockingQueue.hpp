#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
    /// An empty, open queue of `maxSize` elements; `blocking`: a full queue makes pushes wait.
    LockingQueue(unsigned maxSize, bool blocking) : maxSize(maxSize), blocking(blocking) {}
    /// A copy of the elements, settings and destroyed state (under `other`'s lock).
    LockingQueue(const LockingQueue& other) {
        std::lock_guard<std::mutex> lock(other.mutex);
        maxSize = other.maxSize;
        blocking = other.blocking;
        items = other.items;
        head = other.head;
        count = other.count;
        destroyed = other.destroyed.load();
    }
    LockingQueue& operator=(const LockingQueue&) = delete;

    /// The number of elements the queue holds.
    unsigned getMaxSize() const {
        std::lock_guard<std::mutex> lock(mutex);
        return maxSize;
    }
    /// Changes the capacity; waiting writers are woken to look again.
    void setMaxSize(unsigned size) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            maxSize = size;
        }
        // A larger size makes room for writers already waiting.
        notFull.notify_all();
    }
    /// Whether a push waits while the queue is full.
    bool getBlocking() const {
        std::lock_guard<std::mutex> lock(mutex);
        return blocking;
    }
    /// Sets whether a push waits while the queue is full (else the oldest is dropped).
    void setBlocking(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        blocking = value;
    }
    /// The number of elements queued now.
    std::uint32_t getSize() const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::uint32_t>(count);
    }
    /// True when the count has reached the capacity.
    bool isFull() const {
        std::lock_guard<std::mutex> lock(mutex);
        return count >= maxSize;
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
        // Copied before the lock: for a shared pointer the copy is an atomic update of a count
        // the reader's thread is touching too, and the lock would be held through it.
        T item(value);
        std::unique_lock<std::mutex> lock(mutex);
        if (maxSize == 0) {
            clearItems();
            return true;
        }
        if (blocking) {
            if (count >= maxSize) {
                reportUnlocked(callback, LockingQueueState::BLOCKED, lock);
                waitFor(notFull, writersWaiting, lock, [&] { return destroyed || count < maxSize; });
            }
            if (destroyed) return false;
        } else {
            dropToRoom();
        }
        return append(std::move(item), callback, lock);
    }

    /// False when no room appeared within `timeout` or the queue was shut down meanwhile.
    bool tryWaitAndPush(const T& value, std::chrono::milliseconds timeout, const PushCallback& callback) {
        const auto deadline = deadlineAfter(timeout);
        T item(value);
        std::unique_lock<std::mutex> lock(mutex);
        if (maxSize == 0) {
            clearItems();
            return true;
        }
        if (blocking) {
            if (count >= maxSize) {
                reportUnlocked(callback, LockingQueueState::BLOCKED, lock);
                const auto ready = [&] { return destroyed || count < maxSize; };
                const bool gotRoom = waitUntil(notFull, writersWaiting, lock, deadline, ready);
                if (!gotRoom) {
                    reportUnlocked(callback, LockingQueueState::TIMED_OUT, lock);
                    return false;
                }
            }
            if (destroyed) return false;
        } else {
            dropToRoom();
        }
        return append(std::move(item), callback, lock);
    }

    /// False when the queue is shut down (even if elements remain). `remaining`, when given,
    /// receives the element count left after the pop, taken under the same lock.
    bool waitAndPop(T& out, std::size_t* remaining = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        waitFor(notEmpty, readersWaiting, lock, [&] { return destroyed || count != 0; });
        if (destroyed) return false;
        return popFront(out, lock, remaining);
    }

    /// As waitAndPop, waiting at most `timeout`; false on timeout or destruction.
    bool tryWaitAndPop(T& out, std::chrono::milliseconds timeout, std::size_t* remaining = nullptr) {
        const auto deadline = deadlineAfter(timeout);
        std::unique_lock<std::mutex> lock(mutex);
        const auto ready = [&] { return destroyed || count != 0; };
        if (!waitUntil(notEmpty, readersWaiting, lock, deadline, ready)) return false;
        if (destroyed) return false;
        return popFront(out, lock, remaining);
    }

    /// Never waits; also hands out elements after shutdown.
    bool tryPop(T& out, std::size_t* remaining = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        if (count == 0) return false;
        return popFront(out, lock, remaining);
    }

    /// Hands every element, oldest first, to fn and removes it; false when empty. An exception
    /// from fn leaves the element being handled at the front.
    template <typename Fn>
    bool consumeAll(Fn&& fn) {
        std::unique_lock<std::mutex> lock(mutex);
        if (count == 0) return false;
        while (count != 0) {
            fn(items[head]);
            dropFront();
        }
        const bool wake = writersWaiting.claimAll();
        lock.unlock();
        if (wake) notFull.notify_all();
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

    // The threads waiting on one condition variable, and how many of them were notified and are
    // not back under the lock yet. A notifier wakes only a waiter nobody has woken: while a woken
    // reader is still being scheduled, a writer may append many elements, and each notify would
    // take the condition variable's own lock against the waking thread. Every return from
    // a wait counts as one woken waiter back (a spurious one too), so the count can only fall
    // short of the notifications in flight, which costs a notify and never a wake-up.
    struct Waiters {
        unsigned waiting = 0;
        unsigned woken = 0;
        // Under the lock: whether to notify one.
        bool claimOne() {
            if (waiting <= woken) return false;
            ++woken;
            return true;
        }
        // Under the lock: whether to notify all.
        bool claimAll() {
            woken = waiting;
            return waiting != 0;
        }
        void back() {
            if (woken != 0) --woken;
        }
    };

    // Waits on `cv` until `ready`, counted in `waiters`. The lock is held whenever the counts
    // change.
    template <class Ready>
    static void waitFor(std::condition_variable& cv, Waiters& waiters, std::unique_lock<std::mutex>& lock,
                        Ready ready) {
        if (ready()) return;
        ++waiters.waiting;
        while (!ready()) {
            cv.wait(lock);
            waiters.back();
        }
        --waiters.waiting;
    }
    template <class Ready>
    static bool waitUntil(std::condition_variable& cv, Waiters& waiters, std::unique_lock<std::mutex>& lock,
                          const std::optional<Clock::time_point>& deadline, Ready ready) {
        if (ready()) return true;
        if (!deadline) {
            waitFor(cv, waiters, lock, ready);
            return true;
        }
        ++waiters.waiting;
        bool met = true;
        while (!ready()) {
            const bool timedOut = cv.wait_until(lock, *deadline) == std::cv_status::timeout;
            waiters.back();
            if (timedOut) {
                met = ready();
                break;
            }
        }
        --waiters.waiting;
        return met;
    }

    // The elements live in a ring of slots that only grows (to the largest count seen): a
    // steady stream allocates nothing, where a deque allocates a block in the writer's thread
    // and frees it in the reader's every few elements.
    std::size_t slotAt(std::size_t index) const { return (head + index) & (items.size() - 1); }

    void dropFront() {
        items[head] = T();
        head = slotAt(1);
        --count;
    }

    void clearItems() {
        while (count != 0) dropFront();
        head = 0;
    }

    void dropToRoom() {
        while (count != 0 && count >= maxSize) dropFront();
    }

    void grow() {
        // A power of two, so a slot index is a mask rather than a division.
        std::vector<T> bigger(items.empty() ? 8 : items.size() * 2);
        for (std::size_t i = 0; i < count; ++i) bigger[i] = std::move(items[slotAt(i)]);
        items.swap(bigger);
        head = 0;
    }

    bool append(T&& value, const PushCallback& callback, std::unique_lock<std::mutex>& lock) {
        if (count == items.size()) grow();
        items[slotAt(count)] = std::move(value);
        const auto size = ++count;
        const bool wake = readersWaiting.claimOne();
        lock.unlock();
        // One element can satisfy one reader; waking them all only makes the others sleep again.
        if (wake) notEmpty.notify_one();
        if (callback) callback(LockingQueueState::OK, size);
        return true;
    }

    // The callback runs without the queue's lock: what it does (reporting a pipeline event,
    // which may push into another queue, or into this one) must not wait for it.
    void reportUnlocked(const PushCallback& callback, LockingQueueState state, std::unique_lock<std::mutex>& lock) {
        if (!callback) return;
        const auto size = count;
        lock.unlock();
        callback(state, size);
        lock.lock();
    }

    bool popFront(T& out, std::unique_lock<std::mutex>& lock, std::size_t* remaining) {
        out = std::move(items[head]);
        dropFront();
        if (remaining != nullptr) *remaining = count;
        const bool wake = writersWaiting.claimOne();
        lock.unlock();
        if (wake) notFull.notify_one();
        return true;
    }

    // Laid out by who writes what. The closed flag, read before the lock by every send, and the
    // settings keep a line the lock's traffic never takes away from the other thread; the lock
    // and the ring's counters, always written together, share one; each condition variable,
    // written only by its waiters, has its own.
    static constexpr std::size_t LINE = 64;
    alignas(LINE) std::atomic<bool> destroyed{false};
    unsigned maxSize = std::numeric_limits<std::uint32_t>::max();
    bool blocking = true;
    std::vector<T> items;  // ring; its size is zero or a power of two
    alignas(LINE) mutable std::mutex mutex;
    std::uint32_t head = 0;   // below the ring's size, which is at most twice maxSize
    std::uint32_t count = 0;  // at most maxSize
    Waiters readersWaiting;
    Waiters writersWaiting;
    alignas(LINE) std::condition_variable notFull;
    alignas(LINE) std::condition_variable notEmpty;
};

}  // namespace tavk
