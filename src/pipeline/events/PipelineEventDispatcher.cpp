#include "tavk/utility/PipelineEventDispatcher.hpp"

#include "tavk/pipeline/MessageQueue.hpp"
#include "utility/threads/AdaptiveMutex.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tavk::utility {

namespace {

using Clock = std::chrono::steady_clock;

// Dispatchers the current thread is sending through. A report made while one of them sends (a
// node whose event output feeds its own input, a queue callback that sends again) would wait
// for the lock it holds, or recurse without end: it is dropped instead.
thread_local std::vector<const PipelineEventDispatcher*> sendingThrough;

void stamp(PipelineEvent& event, Clock::time_point time) {
    event.setTimestamp(time);
    event.setTimestampDevice(time);
    event.setTimestampSystem(std::chrono::time_point_cast<Buffer::SystemTime::duration>(std::chrono::system_clock::now()));
}

}  // namespace

std::string makeKey(PipelineEvent::Type type, const std::string& source) {
    return typeToString(type) + "#" + source;
}

bool blacklist(PipelineEvent::Type type, const std::string& source) {
    return type == PipelineEvent::Type::OUTPUT && source == "pipelineEventOutput";
}

namespace {

// A message made before the lock is taken: its allocation and copy, and the release of the
// payload record a new event starts with, stay out of the section that the node's other
// reporting threads wait on. `event` fills it in, `message` sends it; declared before the lock,
// it is released after it.
struct Outgoing {
    Outgoing() : Outgoing(std::make_shared<PipelineEvent>()) {
        // The stored event it is filled from brings its own.
        spare = std::move(event->data);
    }
    explicit Outgoing(const PipelineEvent& from) : Outgoing(std::make_shared<PipelineEvent>(from)) {}

    PipelineEvent* event;
    std::shared_ptr<ADatatype> message;
    std::shared_ptr<Memory> spare;

private:
    explicit Outgoing(std::shared_ptr<PipelineEvent> made) : event(made.get()), message(std::move(made)) {}
};

}  // namespace

class PipelineEventDispatcher::Impl {
public:
    Impl(const PipelineEventDispatcher& owner, const Node::Id& nodeId, Node::Output* output)
        : owner(owner), nodeId(nodeId), output(output) {}

    /// The common entry of every report: false when the report is to be dropped.
    bool admit(PipelineEvent::Type type, const std::string& source, bool applyBlacklist) const {
        if (!owner.isEnabled()) return false;
        if (applyBlacklist && blacklist(type, source)) return false;
        if (nodeId == -1) throw std::runtime_error("Node ID not set on PipelineEventDispatcher");
        return std::find(sendingThrough.begin(), sendingThrough.end(), &owner) == sendingThrough.end();
    }

    /// The caller holds the lock; the key is made before it.
    EventStatus& entry(const std::string& key) { return table[key]; }

    /// Sends the message; the caller holds the lock, so events leave in the order stamped.
    void send(const Outgoing& out) {
        if (output == nullptr) throw std::runtime_error("PipelineEventDispatcher output is null");
        sendingThrough.push_back(&owner);
        struct Pop {
            ~Pop() { sendingThrough.pop_back(); }
        } pop;
        try {
            output->send(out.message);
        } catch (const MessageQueue::QueueException&) {
            // A linked queue was closed (its reader stopped first): the report counts as done.
        }
    }

    void tracked(const PipelineEvent& event, std::optional<SteadyTime> time, PipelineEvent::Interval interval) {
        if (!admit(event.type, event.source, true)) return;
        Outgoing out(event);
        out.event->nodeId = nodeId;
        out.event->interval = interval;
        std::lock_guard<AdaptiveMutex> lock(mutex);
        stamp(*out.event, time.value_or(Clock::now()));
        send(out);
    }

    const PipelineEventDispatcher& owner;
    const Node::Id& nodeId;
    Node::Output* output;
    // Taken by the node's reading, sending and pushing threads at once, each for the moment of
    // one report: a taker that finds it held spins briefly before it sleeps.
    AdaptiveMutex mutex;
    std::unordered_map<std::string, EventStatus> table;
};

PipelineEventDispatcher::PipelineEventDispatcher(const Node::Id& nodeId, Node::Output* output)
    : pimpl(std::make_unique<Impl>(*this, nodeId, output)) {}

PipelineEventDispatcher::~PipelineEventDispatcher() = default;

void PipelineEventDispatcher::startEvent(PipelineEvent::Type type, const std::string& source,
                                         std::optional<std::uint32_t> queueSize) {
    if (!pimpl->admit(type, source, true)) return;
    const auto key = makeKey(type, source);
    Outgoing out;
    std::lock_guard<AdaptiveMutex> lock(pimpl->mutex);
    auto& status = pimpl->entry(key);
    auto& event = status.event;
    stamp(event, Clock::now());
    event.sequenceNum += 1;
    event.nodeId = pimpl->nodeId;
    event.queueSize = queueSize;
    event.interval = PipelineEvent::Interval::START;
    event.type = type;
    event.source = source;
    status.ongoing = true;
    *out.event = event;
    pimpl->send(out);
}

void PipelineEventDispatcher::startInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) {
    startEvent(PipelineEvent::Type::INPUT, source, queueSize);
}

void PipelineEventDispatcher::startOutputEvent(const std::string& source) {
    startEvent(PipelineEvent::Type::OUTPUT, source, std::nullopt);
}

void PipelineEventDispatcher::startCustomEvent(const std::string& source) {
    startEvent(PipelineEvent::Type::CUSTOM, source, std::nullopt);
}

void PipelineEventDispatcher::endEvent(PipelineEvent::Type type, const std::string& source,
                                       std::optional<std::uint32_t> queueSize) {
    if (!pimpl->admit(type, source, true)) return;
    const auto key = makeKey(type, source);
    Outgoing out;
    const auto now = Clock::now();
    std::lock_guard<AdaptiveMutex> lock(pimpl->mutex);
    auto& status = pimpl->entry(key);
    if (!status.ongoing) throw std::runtime_error("Event with name " + source + " has not been started");
    auto& event = status.event;
    stamp(event, now);
    event.nodeId = pimpl->nodeId;
    event.queueSize = queueSize;
    event.interval = PipelineEvent::Interval::END;
    event.type = type;
    event.source = source;
    status.ongoing = false;
    // Later pings of the key carry no size, whether or not the send succeeds.
    struct ClearSize {
        PipelineEvent& event;
        ~ClearSize() { event.queueSize.reset(); }
    } clear{event};
    *out.event = event;
    pimpl->send(out);
}

void PipelineEventDispatcher::endInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) {
    endEvent(PipelineEvent::Type::INPUT, source, queueSize);
}

void PipelineEventDispatcher::endOutputEvent(const std::string& source) {
    endEvent(PipelineEvent::Type::OUTPUT, source, std::nullopt);
}

void PipelineEventDispatcher::endCustomEvent(const std::string& source) {
    endEvent(PipelineEvent::Type::CUSTOM, source, std::nullopt);
}

namespace {
PipelineEvent trackedEvent(PipelineEvent::Type type, const std::string& source, std::int64_t sequenceNum) {
    PipelineEvent event;
    event.type = type;
    event.source = source;
    event.sequenceNum = sequenceNum;
    return event;
}
}  // namespace

void PipelineEventDispatcher::startTrackedEvent(PipelineEvent::Type type, const std::string& source,
                                                std::int64_t sequenceNum, std::optional<SteadyTime> time) {
    if (!isEnabled()) return;
    startTrackedEvent(trackedEvent(type, source, sequenceNum), time);
}

void PipelineEventDispatcher::startTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) {
    pimpl->tracked(event, time, PipelineEvent::Interval::START);
}

void PipelineEventDispatcher::endTrackedEvent(PipelineEvent::Type type, const std::string& source,
                                              std::int64_t sequenceNum, std::optional<SteadyTime> time) {
    if (!isEnabled()) return;
    endTrackedEvent(trackedEvent(type, source, sequenceNum), time);
}

void PipelineEventDispatcher::endTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) {
    pimpl->tracked(event, time, PipelineEvent::Interval::END);
}

void PipelineEventDispatcher::pingEvent(PipelineEvent::Type type, const std::string& source) {
    if (!pimpl->admit(type, source, true)) return;
    const auto key = makeKey(type, source);
    Outgoing out;
    std::lock_guard<AdaptiveMutex> lock(pimpl->mutex);
    auto& status = pimpl->entry(key);
    if (status.ongoing) throw std::runtime_error("Event with name " + source + " is already ongoing");
    auto& event = status.event;
    stamp(event, Clock::now());
    event.sequenceNum += 1;
    event.nodeId = pimpl->nodeId;
    event.interval = PipelineEvent::Interval::NONE;
    event.type = type;
    event.source = source;
    *out.event = event;
    pimpl->send(out);
}

void PipelineEventDispatcher::pingMainLoopEvent() {
    pingEvent(PipelineEvent::Type::LOOP, "_mainLoop");
}

void PipelineEventDispatcher::pingCustomEvent(const std::string& source) {
    pingEvent(PipelineEvent::Type::CUSTOM, source);
}

void PipelineEventDispatcher::pingInputEvent(const std::string& source, PipelineEvent::Status status,
                                             std::optional<std::uint32_t> queueSize) {
    if (!pimpl->admit(PipelineEvent::Type::INPUT, source, false)) return;
    const auto key = makeKey(PipelineEvent::Type::INPUT, source);
    Outgoing out;
    std::lock_guard<AdaptiveMutex> lock(pimpl->mutex);
    // The stored entry is left alone: a ping carries the number of the key's last start or ping.
    auto& event = *out.event;
    event = pimpl->entry(key).event;
    stamp(event, Clock::now());
    event.nodeId = pimpl->nodeId;
    event.status = status;
    event.queueSize = queueSize;
    event.interval = PipelineEvent::Interval::NONE;
    event.type = PipelineEvent::Type::INPUT;
    event.source = source;
    pimpl->send(out);
}

PipelineEventDispatcher::BlockPipelineEvent PipelineEventDispatcher::blockEvent(PipelineEvent::Type type,
                                                                                const std::string& source,
                                                                                std::optional<SteadyTime> time,
                                                                                bool reportStart) {
    const auto sequenceNum = nextBlockEventId.fetch_add(1);
    if (!isEnabled()) return {};
    BlockPipelineEvent block(*this, type, source, sequenceNum);
    if (reportStart) startTrackedEvent(trackedEvent(type, source, sequenceNum), time);
    return block;
}

PipelineEventDispatcher::BlockPipelineEvent PipelineEventDispatcher::inputBlockEvent(bool reportStart) {
    return blockEvent(PipelineEvent::Type::INPUT_BLOCK, "getInputs", std::nullopt, reportStart);
}

PipelineEventDispatcher::BlockPipelineEvent PipelineEventDispatcher::outputBlockEvent(bool reportStart) {
    return blockEvent(PipelineEvent::Type::OUTPUT_BLOCK, "sendOutputs", std::nullopt, reportStart);
}

PipelineEventDispatcher::BlockPipelineEvent PipelineEventDispatcher::customBlockEvent(const std::string& source,
                                                                                      bool reportStart) {
    return blockEvent(PipelineEvent::Type::CUSTOM, source, std::nullopt, reportStart);
}

}  // namespace tavk::utility
