#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"

namespace tavk {

/// The digest of one node's activity, built by the event aggregation. Durations in
/// microseconds.
class TAVK_API NodeState {
public:
    /// Statistics of one kind of interval. A minimum of the largest uint64 means "none seen".
    struct DurationStats {
        std::uint64_t minMicros = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t maxMicros = 0;
        std::uint64_t averageMicrosRecent = 0;
        std::uint64_t stdDevMicrosRecent = 0;
        std::uint64_t minMicrosRecent = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t maxMicrosRecent = 0;
        std::uint64_t medianMicrosRecent = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(DurationStats, minMicros, maxMicros, averageMicrosRecent, stdDevMicrosRecent, minMicrosRecent,
                         maxMicrosRecent, medianMicrosRecent)
    };

    struct Timing {
        float fps = 0.0f;
        DurationStats durationStats;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(Timing, fps, durationStats)
    };

    struct QueueStats {
        std::uint32_t maxQueued = 0;
        std::uint32_t minQueuedRecent = 0;
        std::uint32_t maxQueuedRecent = 0;
        std::uint32_t medianQueuedRecent = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(QueueStats, maxQueued, minQueuedRecent, maxQueuedRecent, medianQueuedRecent)
    };

    struct InputQueueState {
        enum class State : std::int32_t { IDLE = 0, WAITING = 1, BLOCKED = 2 };
        State state = State::IDLE;
        std::uint32_t numQueued = 0;
        Timing timing;
        QueueStats queueStats;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(InputQueueState, state, numQueued, timing, queueStats)
    };

    struct OutputQueueState {
        enum class State : std::int32_t { IDLE = 0, SENDING = 1 };
        State state = State::IDLE;
        Timing timing;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(OutputQueueState, state, timing)
    };

    /// A completed interval: the event that opened it and its length.
    struct DurationEvent {
        PipelineEvent startEvent;
        std::uint64_t durationUs = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(DurationEvent, startEvent, durationUs)
    };

    enum class State : std::int32_t { IDLE = 0, GETTING_INPUTS = 1, PROCESSING = 2, SENDING_OUTPUTS = 3 };

    State state = State::IDLE;
    /// Recent completed intervals, oldest first; filled only when asked for.
    std::vector<DurationEvent> events;
    std::unordered_map<std::string, OutputQueueState> outputStates;
    std::unordered_map<std::string, InputQueueState> inputStates;
    Timing inputsGetTiming;
    Timing outputsSendTiming;
    Timing mainLoopTiming;
    std::unordered_map<std::string, Timing> otherTimings;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(NodeState, state, events, outputStates, inputStates, inputsGetTiming, outputsSendTiming,
                     mainLoopTiming, otherTimings)
};

/// The state of every node of a pipeline, by node id.
class TAVK_API PipelineState : public Buffer {
public:
    std::unordered_map<std::int64_t, NodeState> nodeStates;
    /// Sequence number of the PipelineEventAggregationConfig answered (0 when none).
    std::uint32_t configSequenceNum = 0;

    PipelineState() = default;
    ~PipelineState() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PipelineState; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    /// {"nodeStates": [[id, NodeState], ...]} in the map's iteration order; neither the Buffer
    /// members nor configSequenceNum are part of it.
    nlohmann::json toJson() const;

    TAVK_MEMBER_LIST(PipelineState, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, nodeStates,
                     configSequenceNum)
};

}  // namespace tavk
