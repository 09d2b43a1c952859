#pragma once
// The bounded queue in front of an emulated node's input: a blocking input makes its sender
// wait for room, a non-blocking one drops its oldest message.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/QueueSignal.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"

namespace tavk::emulator {

class MessageQueue {
public:
    MessageQueue(std::size_t capacity, bool blocking) : capacity(capacity == 0 ? 1 : capacity), blocking(blocking) {}

    /// False once the queue is closed (the message is dropped then).
    bool push(std::shared_ptr<ADatatype> message) { return pushWithin(std::move(message), std::nullopt); }

    /// Waits until a blocking queue has room, up to `deadline`; false when it had none by then
    /// or is closed. A queue only one sender feeds keeps the room for that sender's next push.
    bool waitForRoom(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!blocking) return !closed;
        return changed.wait_until(lock, deadline, [&] { return closed || messages.size() < capacity; }) && !closed;
    }

    /// As push, but a blocking queue waits for room only until `deadline`: false when it had
    /// none by then (the message is dropped) or is closed.
    bool pushUntil(std::shared_ptr<ADatatype> message, std::chrono::steady_clock::time_point deadline) {
        return pushWithin(std::move(message), deadline);
    }

    /// The oldest message, or null after the time-out or once closed and empty.
    std::shared_ptr<ADatatype> pop(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        if (timeout > std::chrono::milliseconds(0))
            changed.wait_for(lock, timeout, [&] { return closed || !messages.empty(); });
        return takeFront();
    }

    /// The oldest message without waiting, or null. A look that finds nothing never enters the
    /// condition variable: a wait with no time left is still a system call, and its lock comes
    /// back marked contended, so the unlock is one more.
    std::shared_ptr<ADatatype> tryPop() {
        std::lock_guard<std::mutex> lock(mutex);
        return takeFront();
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
        if (signal) signal->raise();
    }

    /// From now on each push and the close also raise `to`: a reader of several queues waits
    /// on it rather than looking into them in turn and sleeping.
    void signalTo(std::shared_ptr<QueueSignal> to) {
        std::lock_guard<std::mutex> lock(mutex);
        signal = std::move(to);
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    std::size_t droppedCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return dropped;
    }

private:
    std::shared_ptr<ADatatype> takeFront() {
        if (messages.empty()) return nullptr;
        auto message = std::move(messages.front());
        messages.pop_front();
        changed.notify_all();
        return message;
    }

    bool pushWithin(std::shared_ptr<ADatatype> message, std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto room = [&] { return closed || messages.size() < capacity; };
        if (blocking) {
            if (!deadline) changed.wait(lock, room);
            else if (!changed.wait_until(lock, *deadline, room)) return false;
        } else if (messages.size() >= capacity) {
            messages.pop_front();
            ++dropped;
        }
        if (closed) return false;
        messages.push_back(std::move(message));
        changed.notify_all();
        if (signal) signal->raise();
        return true;
    }

    const std::size_t capacity;
    const bool blocking;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<ADatatype>> messages;
    std::shared_ptr<QueueSignal> signal;
    std::size_t dropped = 0;
    bool closed = false;
};

}  // namespace tavk::emulator
