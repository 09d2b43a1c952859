/*
 * A message queue that adds callbacks, event reports and waiting on several queues to a
 * LockingQueue. A send checks the message, runs the callbacks on the sender's thread, pushes, and
 * then wakes the waiters registered by waitAny. Callbacks and notifiers have separate mutexes,
 * each with an atomic flag that lets a send skip the lock when none are registered. Closing shuts
 * the inner queue down before waking the waiters, so they see the closed state.
 */
#include "tavk/pipeline/MessageQueue.hpp"

#include <utility>

#include "tavk/utility/Logging.hpp"
#include "tavk/utility/WaitAnyNotifier.hpp"

namespace tavk {

using utility::PipelineEventStatus;
using utility::PipelineEventType;

MessageQueue::MessageQueue(unsigned maxSize, bool blocking) : MessageQueue(std::string(), maxSize, blocking, nullptr) {}

MessageQueue::MessageQueue(std::string name, unsigned maxSize, bool blocking,
                           utility::PipelineEventDispatcherInterface* dispatcher)
    : queue(maxSize, blocking),
      name(std::move(name)),
      eventDispatcher(dispatcher),
      pushReporter([this](LockingQueueState state, std::size_t size) { report(state, size); }) {}

// The reporter captures this, so the copy builds its own; a copied one would report through the
// other queue. Notifiers are left behind because they belong to waits on the original.
MessageQueue::MessageQueue(const MessageQueue& other)
    : std::enable_shared_from_this<MessageQueue>(),
      queue(other.queue),
      name(other.name),
      eventDispatcher(other.eventDispatcher),
      pushReporter([this](LockingQueueState state, std::size_t size) { report(state, size); }) {
    std::lock_guard<std::mutex> lock(other.callbacksMutex);
    callbacks = other.callbacks;
    nextCallbackId = other.nextCallbackId;
    hasCallbacks = !callbacks.empty();
}

MessageQueue::~MessageQueue() {
    close();
}

void MessageQueue::checkMessage(const Message& msg) {
    if (!msg) throw std::invalid_argument("Message passed is not valid (nullptr)");
}

const LockingQueue<MessageQueue::Message>::PushCallback& MessageQueue::reporter() const {
    // With reporting off a push calls nothing, and a blocked one keeps its lock until it waits.
    static const LockingQueue<Message>::PushCallback none;
    return eventsEnabled() ? pushReporter : none;
}

void MessageQueue::report(LockingQueueState state, std::size_t size) const {
    if (!eventsEnabled()) return;
    auto status = PipelineEventStatus::SUCCESS;
    // A push that had to wait is reported as BLOCKED and one that ran out of time as CANCELLED;
    // other states count as SUCCESS.
    if (state == LockingQueueState::BLOCKED) status = PipelineEventStatus::BLOCKED;
    if (state == LockingQueueState::TIMED_OUT) status = PipelineEventStatus::CANCELLED;
    // The push has happened by now: a report that fails (a node no pipeline has adopted yet)
    // must not make the sender believe it did not.
    try {
        eventDispatcher->pingInputEvent(name, status, static_cast<std::uint32_t>(size));
    } catch (const std::exception&) {
    }
}

MessageQueue::Block MessageQueue::openReadEvent() {
    if (!eventsEnabled()) return {};
    return eventDispatcher->blockEvent(PipelineEventType::INPUT, name, std::nullopt, true);
}

void MessageQueue::send(const Message& msg) {
    checkMessage(msg);
    if (isClosed()) throw QueueException(CLOSED_TEXT);
    // Callbacks run before the push, so they see the message even if the push then fails.
    callCallbacks(msg);
    const bool pushed = queue.push(msg, reporter());
    notifyListeners();
    // A failed push means the queue was closed after the check above, for example while this
    // sender was waiting for room.
    if (!pushed) throw QueueException(CLOSED_TEXT);
}

// Returns false when the message was not queued, though the callbacks have already seen it by
// then.
bool MessageQueue::send(const Message& msg, std::chrono::milliseconds timeout) {
    checkMessage(msg);
    callCallbacks(msg);
    if (isClosed()) throw QueueException(CLOSED_TEXT);
    const bool pushed = queue.tryWaitAndPush(msg, timeout, reporter());
    if (pushed) notifyListeners();
    return pushed;
}

bool MessageQueue::trySend(const Message& msg) {
    checkMessage(msg);
    if (isClosed()) throw QueueException(CLOSED_TEXT);
    callCallbacks(msg);
    // Checked again because a callback may have closed the queue, or taken long enough for another
    // thread to do so.
    if (isClosed()) throw QueueException(CLOSED_TEXT);
    const bool pushed = queue.tryWaitAndPush(msg, std::chrono::milliseconds(0), reporter());
    if (pushed) notifyListeners();
    return pushed;
}

void MessageQueue::callCallbacks(const Message& msg) {
    if (!hasCallbacks.load(std::memory_order_acquire)) return;
    // The lock is held while the callbacks run, so a callback must not add or remove callbacks on
    // this queue, or send to it: the mutex is not recursive. In return, once removeCallback
    // returns, no other thread is still running that callback.
    std::lock_guard<std::mutex> lock(callbacksMutex);
    for (const auto& entry : callbacks) entry.second(name, msg);
}

void MessageQueue::notifyListeners() {
    if (!hasNotifiers.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(notifierMutex);
    for (const auto& entry : notifiers) entry.second->notify();
}

MessageQueue::CallbackId MessageQueue::addCallback(std::function<void(std::string, Message)> callback) {
    std::lock_guard<std::mutex> lock(callbacksMutex);
    const auto id = nextCallbackId++;
    callbacks[id] = std::move(callback);
    hasCallbacks = true;
    return id;
}

MessageQueue::CallbackId MessageQueue::addCallback(const std::function<void(Message)>& callback) {
    return addCallback([callback](const std::string&, Message msg) { callback(std::move(msg)); });
}

MessageQueue::CallbackId MessageQueue::addCallback(const std::function<void()>& callback) {
    return addCallback([callback](const std::string&, const Message&) { callback(); });
}

bool MessageQueue::removeCallback(CallbackId id) {
    std::lock_guard<std::mutex> lock(callbacksMutex);
    const bool removed = callbacks.erase(id) > 0;
    // The flag is updated under the same lock as the map, so it cannot end up disagreeing with it.
    hasCallbacks = !callbacks.empty();
    return removed;
}

int MessageQueue::addNotifier(std::shared_ptr<utility::WaitAnyNotifier> notifier) {
    std::lock_guard<std::mutex> lock(notifierMutex);
    const int id = nextNotifierId++;
    notifiers[id] = std::move(notifier);
    hasNotifiers = true;
    return id;
}

bool MessageQueue::removeNotifier(int id) {
    std::lock_guard<std::mutex> lock(notifierMutex);
    const bool removed = notifiers.erase(id) > 0;
    hasNotifiers = !notifiers.empty();
    return removed;
}

void MessageQueue::close() {
    queue.shutdown();
    notifyListeners();
    if (!name.empty()) logger::debug("MessageQueue ({}) closed", name);
}

// Returns true if an open queue holds a message, and false on timeout or once all the queues are
// closed. It takes no message, so another consumer can still empty the queue before the caller
// reads.
bool MessageQueue::waitAny(const std::vector<std::reference_wrapper<MessageQueue>>& queues,
                           std::optional<std::chrono::milliseconds> timeout) {
    auto notifier = std::make_shared<utility::WaitAnyNotifier>();
    std::vector<std::pair<MessageQueue*, int>> registered;
    // With room reserved, emplace_back cannot fail after addNotifier has succeeded, so no
    // registration is lost from the list.
    registered.reserve(queues.size());
    const auto unregister = [&] {
        for (auto& [queue, id] : registered) queue->removeNotifier(id);
    };
    const auto hasData = [&] {
        for (const auto& q : queues) {
            // Messages left in a closed queue do not count as data.
            if (!q.get().isClosed() && q.get().getSize() > 0) return true;
        }
        return false;
    };
    const auto anyOpen = [&] {
        for (const auto& q : queues) {
            if (!q.get().isClosed()) return true;
        }
        return false;
    };
    // A message already waiting answers at once, without a notifier on every queue: an event
    // worker over fifty busy inputs spent most of its time registering and removing them.
    if (hasData()) return true;
    try {
        for (const auto& q : queues) registered.emplace_back(&q.get(), q.get().addNotifier(notifier));
        const auto predicate = [&] { return !anyOpen() || hasData(); };
        // Tested again after registering: a message that arrived between the first check and the
        // registration woke nobody, and waiting for it could last until the timeout or forever. An
        // empty list has no open queue, so it returns false without waiting.
        if (anyOpen() && !hasData()) {
            if (timeout) {
                notifier->waitFor(predicate, *timeout);
            } else {
                notifier->wait(predicate);
            }
        }
        // Asked afresh, since the wait also ends on timeout or when the last queue closes.
        const bool result = hasData();
        unregister();
        return result;
    } catch (...) {
        unregister();
        throw;
    }
}

std::unordered_map<std::string, MessageQueue::Message> MessageQueue::getAny(
    const std::unordered_map<std::string, std::reference_wrapper<MessageQueue>>& queues,
    std::optional<std::chrono::milliseconds> timeout) {
    std::vector<std::reference_wrapper<MessageQueue>> list;
    list.reserve(queues.size());
    for (const auto& entry : queues) list.push_back(entry.second);
    std::unordered_map<std::string, Message> result;
    if (!waitAny(list, timeout)) return result;
    for (const auto& [queueName, queue] : queues) {
        // Takes at most one message from each queue. A queue that is empty, or was emptied by
        // another consumer in the meantime, is left out, so the result can be empty even after a
        // successful wait.
        if (auto msg = queue.get().tryGet<ADatatype>()) result[queueName] = std::move(msg);
    }
    return result;
}

std::unordered_map<std::string, MessageQueue::Message> MessageQueue::getAny(
    const std::unordered_map<std::string, std::shared_ptr<MessageQueue>>& queues,
    std::optional<std::chrono::milliseconds> timeout) {
    std::unordered_map<std::string, std::reference_wrapper<MessageQueue>> refs;
    for (const auto& [queueName, queue] : queues) {
        // Rejected by name before any waiting starts, since a null pointer cannot become a
        // reference.
        if (!queue) throw std::invalid_argument("getAny: queue '" + queueName + "' is null");
        refs.emplace(queueName, *queue);
    }
    return getAny(refs, timeout);
}

}  // namespace tavk
