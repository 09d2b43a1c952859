#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tavk/pipeline/datatype/PipelineEvent.hpp"

namespace tavk::utility {

/// What an event is about (input, output, loop, custom).
using PipelineEventType = PipelineEvent::Type;
/// Whether an event starts, ends, pings or was cancelled.
using PipelineEventStatus = PipelineEvent::Status;

/// "{type name}#{source}": the key under which a dispatcher numbers the events of one source.
TAVK_API std::string makeKey(PipelineEvent::Type type, const std::string& source);
/// True for reports about a node's own event output, which must never report on itself.
TAVK_API bool blacklist(PipelineEvent::Type type, const std::string& source);

/// The per-node event reporter. The node's run loop, queues and outputs call it around reads,
/// sends and main-loop passes; while `sendEvents` is false every report returns at once.
class TAVK_API PipelineEventDispatcherInterface {
public:
    /// Event times: the host's steady clock.
    using SteadyTime = std::chrono::steady_clock::time_point;

    /// A span that reports its end when destroyed, unless an exception is unwinding. It must
    /// not outlive the dispatcher that made it.
    class BlockPipelineEvent {
    public:
        /// An inert event that reports nothing.
        BlockPipelineEvent() = default;
        /// A span of `type` for `source`, numbered `sequenceNum`, that `dispatcher` reports.
        BlockPipelineEvent(PipelineEventDispatcherInterface& dispatcher, PipelineEvent::Type type, std::string source,
                           std::int64_t sequenceNum);
        /// Takes the span over; `other` becomes inert.
        BlockPipelineEvent(BlockPipelineEvent&& other) noexcept;
        BlockPipelineEvent& operator=(BlockPipelineEvent&&) = delete;
        BlockPipelineEvent(const BlockPipelineEvent&) = delete;
        /// Reports the span's end (unless an exception is unwinding).
        ~BlockPipelineEvent();

        /// False for an inert event, such as one made while reporting was off.
        bool isActive() const { return dispatcher != nullptr; }
        /// The queue size the end reports.
        void setQueueSize(std::uint32_t size) { queueSize = size; }
        /// The span ended without result (nothing received, not sent): its end carries CANCELLED.
        void cancel() { cancelled = true; }
        /// Fixes the end time; by default it is the time of destruction.
        void setEndTimestamp(SteadyTime time) { endTimestamp = time; }
        /// The span's number.
        std::int64_t getSequenceNum() const { return sequenceNum; }

    private:
        PipelineEventDispatcherInterface* dispatcher = nullptr;
        PipelineEvent::Type type = PipelineEvent::Type::CUSTOM;
        std::string source;
        std::int64_t sequenceNum = 0;
        bool cancelled = false;
        std::optional<std::uint32_t> queueSize;
        std::optional<SteadyTime> endTimestamp;
        int uncaughtAtStart = 0;
    };

    virtual ~PipelineEventDispatcherInterface() = default;

    /// Reports the start of an event of `type` for `source`.
    virtual void startEvent(PipelineEvent::Type type, const std::string& source,
                            std::optional<std::uint32_t> queueSize) = 0;
    /// Reports the start of waiting for input on `source`.
    virtual void startInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) = 0;
    /// Reports the start of sending on `source`.
    virtual void startOutputEvent(const std::string& source) = 0;
    /// Reports the start of a custom span named `source`.
    virtual void startCustomEvent(const std::string& source) = 0;
    /// Reports the end of an event started by startEvent.
    virtual void endEvent(PipelineEvent::Type type, const std::string& source,
                          std::optional<std::uint32_t> queueSize) = 0;
    /// Reports the end of waiting for input.
    virtual void endInputEvent(const std::string& source, std::optional<std::uint32_t> queueSize) = 0;
    /// Reports the end of sending.
    virtual void endOutputEvent(const std::string& source) = 0;
    /// Reports the end of a custom span.
    virtual void endCustomEvent(const std::string& source) = 0;
    /// Reports the start of a span the caller numbers itself; `time` defaults to now.
    virtual void startTrackedEvent(PipelineEvent::Type type, const std::string& source, std::int64_t sequenceNum,
                                   std::optional<SteadyTime> time) = 0;
    /// The same from a ready event record.
    virtual void startTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) = 0;
    /// Reports the end of a span the caller numbers itself.
    virtual void endTrackedEvent(PipelineEvent::Type type, const std::string& source, std::int64_t sequenceNum,
                                 std::optional<SteadyTime> time) = 0;
    /// The same from a ready event record.
    virtual void endTrackedEvent(PipelineEvent event, std::optional<SteadyTime> time) = 0;
    /// Reports a point event of `type` for `source`.
    virtual void pingEvent(PipelineEvent::Type type, const std::string& source) = 0;
    /// One LOOP ping per main-loop pass.
    virtual void pingMainLoopEvent() = 0;
    /// Reports a custom point event.
    virtual void pingCustomEvent(const std::string& source) = 0;
    /// One INPUT ping per push into a queue, with its outcome and the queue size.
    virtual void pingInputEvent(const std::string& source, PipelineEvent::Status status,
                                std::optional<std::uint32_t> queueSize) = 0;
    /// Starts a span (reported at once when `reportStart`) that ends with the returned object.
    virtual BlockPipelineEvent blockEvent(PipelineEvent::Type type, const std::string& source,
                                          std::optional<SteadyTime> time, bool reportStart) = 0;
    /// A span of waiting for input.
    virtual BlockPipelineEvent inputBlockEvent(bool reportStart) = 0;
    /// A span of sending output.
    virtual BlockPipelineEvent outputBlockEvent(bool reportStart) = 0;
    /// A custom span named `source`.
    virtual BlockPipelineEvent customBlockEvent(const std::string& source, bool reportStart) = 0;

    /// Whether reports are sent at all: the one test a switched-off dispatcher costs its callers.
    bool isEnabled() const { return sendEvents.load(std::memory_order_relaxed); }

    /// Numbers block events, from 0, in the order they are made.
    std::atomic<std::int64_t> nextBlockEventId{0};
    /// Written by the pipeline build and by nodes that must not report on themselves, read by
    /// every reporting thread.
    std::atomic<bool> sendEvents{true};
};

}  // namespace tavk::utility
