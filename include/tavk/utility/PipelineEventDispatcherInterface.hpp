#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavk::utility {

/// What a pipeline event is about (the values of the pipeline event message's type).
enum class PipelineEventType : std::int32_t {
    CUSTOM = 0,
    LOOP = 1,
    INPUT = 2,
    OUTPUT = 3,
    INPUT_BLOCK = 4,
    OUTPUT_BLOCK = 5
};

/// Outcome carried by a pipeline event.
enum class PipelineEventStatus : std::int32_t { OK = 0, BLOCKED = -1, TIMED_OUT = -2 };

/// The per-node event reporter. Queues and ports call it around reads, sends and main-loop
/// passes; every call does nothing while reporting is disabled.
class PipelineEventDispatcherInterface {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    /// Scoped block event: reports its end when destroyed, unless an exception is unwinding.
    class BlockPipelineEvent {
    public:
        /// An inert event that reports nothing.
        BlockPipelineEvent() = default;
        BlockPipelineEvent(PipelineEventDispatcherInterface* dispatcher, PipelineEventType type, std::string source,
                           std::uint64_t sequenceNum);
        BlockPipelineEvent(BlockPipelineEvent&& other) noexcept;
        BlockPipelineEvent& operator=(BlockPipelineEvent&&) = delete;
        BlockPipelineEvent(const BlockPipelineEvent&) = delete;
        ~BlockPipelineEvent();

        /// False for an inert event (reporting disabled).
        bool isActive() const { return dispatcher != nullptr; }
        void setQueueSize(std::uint32_t size) { queueSize = size; }
        /// The block produced nothing (a read that timed out): the end carries TIMED_OUT.
        void setEndTimedOut() { producedNothing = true; }

    private:
        PipelineEventDispatcherInterface* dispatcher = nullptr;
        PipelineEventType type = PipelineEventType::CUSTOM;
        std::string source;
        std::uint64_t sequenceNum = 0;
        std::optional<std::uint32_t> queueSize;
        bool producedNothing = false;
        int uncaughtAtStart = 0;
    };

    virtual ~PipelineEventDispatcherInterface() = default;

    /// Whether reports are sent at all.
    virtual bool isEnabled() const = 0;

    virtual void startTrackedEvent(PipelineEventType type, const std::string& source, std::uint64_t sequenceNum,
                                   std::optional<SteadyTime> time) = 0;
    virtual void endTrackedEvent(PipelineEventType type, const std::string& source, std::uint64_t sequenceNum,
                                 std::optional<SteadyTime> time) = 0;
    /// One INPUT ping per push into a queue, with the queue size.
    virtual void pingInputEvent(const std::string& source, PipelineEventStatus status,
                                std::optional<std::uint32_t> queueSize) = 0;
    /// One LOOP ping per main-loop pass.
    virtual void pingMainLoopEvent() = 0;
    virtual BlockPipelineEvent blockEvent(PipelineEventType type, const std::string& source,
                                          std::optional<SteadyTime> start, bool reportStart) = 0;

    BlockPipelineEvent inputBlockEvent(bool reportStart) {
        return blockEvent(PipelineEventType::INPUT_BLOCK, "getInputs", std::nullopt, reportStart);
    }
    BlockPipelineEvent outputBlockEvent(bool reportStart) {
        return blockEvent(PipelineEventType::OUTPUT_BLOCK, "sendOutputs", std::nullopt, reportStart);
    }

protected:
    /// Reports the end of a block event opened by blockEvent.
    virtual void endBlockEvent(PipelineEventType type, const std::string& source, std::uint64_t sequenceNum,
                               std::optional<std::uint32_t> queueSize, PipelineEventStatus status) = 0;
};

}  // namespace tavk::utility
