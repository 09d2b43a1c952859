#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavk/pipeline/LockingQueue.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/utility/PipelineEventDispatcherInterface.hpp"

namespace tavk {

namespace utility {
class WaitAnyNotifier;
}

/// Named thread-safe queue of messages between nodes and between the pipeline and the
/// application. Callbacks see every accepted message in the sender's thread before it is
/// queued; listeners let one thread wait on many queues; once closed, every read, send and
/// wait throws QueueException.
class TAVK_API MessageQueue : public std::enable_shared_from_this<MessageQueue> {
public:
    /// Thrown by every operation that meets a closed queue: "MessageQueue was closed".
    class QueueException : public std::runtime_error {
    public:
        /// The exception with `message` as its text.
        explicit QueueException(const std::string& message) : std::runtime_error(message) {}
    };

    /// Names an added callback, for removeCallback.
    using CallbackId = int;
    /// What the queue holds: shared messages, never copied.
    using Message = std::shared_ptr<ADatatype>;

    /// An unnamed, open queue; `blocking`: senders wait while it is full, else the oldest message
    /// is dropped. A size of 0 drops every message.
    explicit MessageQueue(unsigned maxSize = 16, bool blocking = true);
    /// The same with a name; `dispatcher` (may be null) reports its reads as pipeline events.
    MessageQueue(std::string name, unsigned maxSize = 16, bool blocking = true,
                 utility::PipelineEventDispatcherInterface* dispatcher = nullptr);
    /// Copies the messages, settings, closed state, name, callbacks and dispatcher; listeners
    /// are not copied.
    MessageQueue(const MessageQueue& other);
    MessageQueue& operator=(const MessageQueue&) = delete;
    virtual ~MessageQueue();

    // Sending. A null message throws std::invalid_argument.
    /// Waits while a blocking queue is full.
    void send(const Message& msg);
    /// False when no room appeared in time or the queue was closed while waiting.
    bool send(const Message& msg, std::chrono::milliseconds timeout);
    /// Never waits.
    bool trySend(const Message& msg);

    // Reading. A message of another class than T gives null and is consumed all the same.
    template <class T = ADatatype>
    /// Waits for the next message and takes it; throws QueueException when the queue is or
    /// becomes closed.
    std::shared_ptr<T> get() {
        Message msg;
        if (!eventsEnabled()) {
            if (!queue.waitAndPop(msg)) throw QueueException(CLOSED_TEXT);
            return castMessage<T>(std::move(msg));
        }
        auto event = openReadEvent();
        std::size_t remaining = 0;
        if (!queue.waitAndPop(msg, &remaining)) throw QueueException(CLOSED_TEXT);
        event.setQueueSize(static_cast<std::uint32_t>(remaining));
        return castMessage<T>(std::move(msg));
    }

    template <class T = ADatatype>
    /// Waits at most `timeout`; without a message `hasTimedOut` is set and null is returned.
    /// Throws QueueException when the queue is closed.
    std::shared_ptr<T> get(std::chrono::milliseconds timeout, bool& hasTimedOut) {
        if (isClosed()) throw QueueException(CLOSED_TEXT);
        Message msg;
        if (!eventsEnabled()) {
            hasTimedOut = !queue.tryWaitAndPop(msg, timeout);
            if (hasTimedOut && isClosed()) throw QueueException(CLOSED_TEXT);
            return castMessage<T>(std::move(msg));
        }
        auto event = openReadEvent();
        std::size_t remaining = 0;
        if (!queue.tryWaitAndPop(msg, timeout, &remaining)) {
            hasTimedOut = true;
            if (isClosed()) throw QueueException(CLOSED_TEXT);
            event.cancel();
            return nullptr;
        }
        hasTimedOut = false;
        return finishRead<T>(event, std::move(msg), remaining);
    }

    template <class T = ADatatype>
    /// The next message without waiting; null when the queue is empty.
    std::shared_ptr<T> tryGet() {
        if (isClosed()) throw QueueException(CLOSED_TEXT);
        Message msg;
        if (!eventsEnabled()) {
            queue.tryPop(msg);
            return castMessage<T>(std::move(msg));
        }
        auto event = openReadEvent();
        std::size_t remaining = 0;
        if (!queue.tryPop(msg, &remaining)) {
            event.cancel();
            return nullptr;
        }
        return finishRead<T>(event, std::move(msg), remaining);
    }

    template <class T = ADatatype>
    /// Every message queued now, oldest first, without waiting; may be empty.
    std::vector<std::shared_ptr<T>> tryGetAll() {
        if (isClosed()) throw QueueException(CLOSED_TEXT);
        auto event = openReadEvent();
        std::vector<std::shared_ptr<T>> result;
        queue.consumeAll([&](Message& msg) {
            // The slot first: a failed allocation leaves the message where it was.
            result.emplace_back();
            result.back() = castMessage<T>(std::move(msg));
        });
        if (result.empty()) {
            event.cancel();
        } else if (event.isActive()) {
            event.setQueueSize(queue.getSize());
        }
        return result;
    }

    /// Waits until one of the queues holds a message while open; false on timeout, when every
    /// queue is closed, or for an empty list. Takes nothing.
    static bool waitAny(const std::vector<std::reference_wrapper<MessageQueue>>& queues,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    /// waitAny, then at most one message from each queue, keyed by the table's names.
    static std::unordered_map<std::string, Message> getAny(
        const std::unordered_map<std::string, std::reference_wrapper<MessageQueue>>& queues,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    /// getAny over shared queues.
    static std::unordered_map<std::string, Message> getAny(
        const std::unordered_map<std::string, std::shared_ptr<MessageQueue>>& queues,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Callbacks run in the sender's thread, under the callbacks lock, before the push. They
    // must not add or remove callbacks of this queue nor send into it.
    /// Calls `callback` with the queue's name and each accepted message.
    CallbackId addCallback(std::function<void(std::string, Message)> callback);
    /// Calls `callback` with each accepted message.
    CallbackId addCallback(const std::function<void(Message)>& callback);
    /// Calls `callback` for each accepted message.
    CallbackId addCallback(const std::function<void()>& callback);
    /// Removes a callback; false when there is none with that id.
    bool removeCallback(CallbackId id);

    /// Lets `notifier` be woken by each accepted message and by close (used by waitAny).
    int addNotifier(std::shared_ptr<utility::WaitAnyNotifier> notifier);
    /// Removes a notifier; false when there is none with that id.
    bool removeNotifier(int id);

    /// Final: wakes readers, writers and waitAny listeners.
    void close();
    /// True once close was called.
    bool isClosed() const { return queue.isDestroyed(); }

    /// Whether senders wait while the queue is full.
    bool getBlocking() const { return queue.getBlocking(); }
    /// Sets whether senders wait while the queue is full (else the oldest is dropped).
    void setBlocking(bool blocking) { queue.setBlocking(blocking); }
    /// The number of messages the queue holds.
    unsigned getMaxSize() const { return queue.getMaxSize(); }
    /// A smaller size drops nothing until the next send.
    void setMaxSize(unsigned maxSize) { queue.setMaxSize(maxSize); }
    /// The number of messages queued now.
    std::uint32_t getSize() const { return queue.getSize(); }
    /// 1 when the queue holds getMaxSize() messages, else 0.
    unsigned isFull() const { return queue.isFull() ? 1U : 0U; }
    /// The name has no lock: set it before other threads use the queue.
    std::string getName() const { return name; }
    /// Renames the queue; set it before other threads use the queue.
    void setName(std::string newName) { name = std::move(newName); }

private:
    static constexpr const char* CLOSED_TEXT = "MessageQueue was closed";

    using Block = utility::PipelineEventDispatcherInterface::BlockPipelineEvent;
    Block openReadEvent();
    // The popped message is handed over, never copied: a copy of the pointer costs two atomic
    // updates of a count the sender's thread is touching too.
    template <class T>
    static std::shared_ptr<T> castMessage(Message&& msg) {
        if constexpr (std::is_same_v<T, ADatatype>) {
            return std::move(msg);
        } else {
            return std::dynamic_pointer_cast<T>(std::move(msg));
        }
    }
    template <class T>
    std::shared_ptr<T> finishRead(Block& event, Message&& msg, std::size_t remaining) {
        auto typed = castMessage<T>(std::move(msg));
        if (typed) {
            // The size left behind by the pop, taken under its lock: no second trip through it.
            event.setQueueSize(static_cast<std::uint32_t>(remaining));
        } else {
            event.cancel();
        }
        return typed;
    }
    // Inline: with reporting off (no dispatcher, or switched off) a read builds no event.
    bool eventsEnabled() const { return eventDispatcher != nullptr && eventDispatcher->isEnabled(); }
    TAVK_LOCAL const LockingQueue<Message>::PushCallback& reporter() const;
    TAVK_LOCAL void report(LockingQueueState state, std::size_t size) const;
    TAVK_LOCAL void callCallbacks(const Message& msg);
    TAVK_LOCAL void notifyListeners();
    TAVK_LOCAL static void checkMessage(const Message& msg);

    LockingQueue<Message> queue;
    std::string name;
    std::mutex notifierMutex;
    std::unordered_map<int, std::shared_ptr<utility::WaitAnyNotifier>> notifiers;
    int nextNotifierId = 0;
    mutable std::mutex callbacksMutex;
    std::unordered_map<CallbackId, std::function<void(std::string, Message)>> callbacks;
    CallbackId nextCallbackId = 0;
    utility::PipelineEventDispatcherInterface* eventDispatcher = nullptr;
    // Lets a send skip the two locks when nobody registered (the common case on node inputs).
    std::atomic<bool> hasCallbacks{false};
    std::atomic<bool> hasNotifiers{false};
    LockingQueue<Message>::PushCallback pushReporter;
};

}  // namespace tavk
