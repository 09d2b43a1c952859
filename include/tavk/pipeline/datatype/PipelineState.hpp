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
        std::uint64_t minMicros = std::numeric_limits<std::uint64_t>::max();  ///< Shortest duration ever seen.
        std::uint64_t maxMicros = 0;                                          ///< Longest duration ever seen.
        std::uint64_t averageMicrosRecent = 0;  ///< Mean of the recent window (integer division).
        std::uint64_t stdDevMicrosRecent = 0;   ///< Population standard deviation of the recent window, truncated.
        /// Shortest duration in the recent window.
        std::uint64_t minMicrosRecent = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t maxMicrosRecent = 0;  ///< Longest duration in the recent window.
        /// Median of the recent window; for an even count the integer mean of the two middle values.
        std::uint64_t medianMicrosRecent = 0;

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(DurationStats, minMicros, maxMicros, averageMicrosRecent, stdDevMicrosRecent, minMicrosRecent,
                         maxMicrosRecent, medianMicrosRecent)
    };

    /// Rate and durations of one activity.
    struct Timing {
        float fps = 0.0f;             ///< Smoothed rate of the activity, per second.
        DurationStats durationStats;  ///< Durations of its intervals.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(Timing, fps, durationStats)
    };

    /// Fill statistics of one input queue, in messages.
    struct QueueStats {
        std::uint32_t maxQueued = 0;           ///< Most messages ever queued.
        std::uint32_t minQueuedRecent = 0;     ///< Fewest queued in the recent window.
        std::uint32_t maxQueuedRecent = 0;     ///< Most queued in the recent window.
        std::uint32_t medianQueuedRecent = 0;  ///< Median fill of the recent window.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(QueueStats, maxQueued, minQueuedRecent, maxQueuedRecent, medianQueuedRecent)
    };

    /// State and statistics of one input.
    struct InputQueueState {
        /// What the input is doing.
        enum class State : std::int32_t {
            IDLE = 0,     ///< No read of this input in progress.
            WAITING = 1,  ///< A read has started and not ended: the node waits for a message.
            BLOCKED = 2   ///< A sender found the queue full and waits.
        };
        State state = State::IDLE;    ///< Current state.
        std::uint32_t numQueued = 0;  ///< Messages queued now.
        Timing timing;                ///< Timing of reads from this input.
        QueueStats queueStats;        ///< Queue fill statistics.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(InputQueueState, state, numQueued, timing, queueStats)
    };

    /// State and timing of one output.
    struct OutputQueueState {
        /// What the output is doing.
        enum class State : std::int32_t {
            IDLE = 0,    ///< No send in progress.
            SENDING = 1  ///< A send on this output is in progress.
        };
        State state = State::IDLE;  ///< Current state.
        Timing timing;              ///< Timing of sends on this output.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(OutputQueueState, state, timing)
    };

    /// A completed interval: the event that opened it and its length.
    struct DurationEvent {
        PipelineEvent startEvent;      ///< The event that opened the interval.
        std::uint64_t durationUs = 0;  ///< Length of the interval in microseconds.

        /// The JSON form, indented, for logs and messages.
        std::string str() const;

        TAVK_MEMBER_LIST(DurationEvent, startEvent, durationUs)
    };

    /// What the node is doing, as its block events tell.
    enum class State : std::int32_t {
        IDLE = 0,            ///< No block event seen yet.
        GETTING_INPUTS = 1,  ///< Getting its inputs (an INPUT_BLOCK has started).
        PROCESSING = 2,      ///< Between blocks (an INPUT_BLOCK or OUTPUT_BLOCK has ended).
        SENDING_OUTPUTS = 3  ///< Sending its outputs (an OUTPUT_BLOCK has started).
    };

    State state = State::IDLE;  ///< What the node is doing now.
    /// Recent completed intervals, oldest first; filled only when asked for.
    std::vector<DurationEvent> events;
    std::unordered_map<std::string, OutputQueueState> outputStates;  ///< Outputs by name.
    std::unordered_map<std::string, InputQueueState> inputStates;    ///< Inputs by name.
    Timing inputsGetTiming;                                          ///< Timing of getting all inputs (INPUT_BLOCK).
    Timing outputsSendTiming;                                        ///< Timing of sending all outputs (OUTPUT_BLOCK).
    Timing mainLoopTiming;                                           ///< Timing of the main loop (LOOP).
    std::unordered_map<std::string, Timing> otherTimings;            ///< Timing of custom events by name.

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(NodeState, state, events, outputStates, inputStates, inputsGetTiming, outputsSendTiming,
                     mainLoopTiming, otherTimings)
};

/// The state of every node of a pipeline, by node id.
class TAVK_API PipelineState : public Buffer {
public:
    std::unordered_map<std::int64_t, NodeState> nodeStates;  ///< The nodes' states by node id.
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
