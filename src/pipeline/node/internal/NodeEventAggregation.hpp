#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "tavk/utility/CircularBuffer.hpp"

namespace spdlog {
class async_logger;
}

namespace tavk::node::internal {

class PipelineEventHandler;

/// Turns the pipeline events of one node into its NodeState: queue and activity states at
/// once, timings from bounded windows of recent measurements, recomputed at most once per
/// interval.
class TAVK_INTERNAL_API NodeEventAggregation {
public:
    using Clock = std::chrono::steady_clock;
    /// Where "now" comes from; tests give a clock of their own.
    using NowFunction = std::function<Clock::time_point()>;

    /// The start time of one completed event.
    struct FpsMeasurement {
        Clock::time_point time;
    };

    /// Ring capacities of 0 are refused (std::invalid_argument).
    NodeEventAggregation(std::uint32_t windowSize, std::uint32_t statsUpdateIntervalMs, std::uint32_t eventWaitWindow,
                         const std::shared_ptr<spdlog::async_logger>& logger, NowFunction now = {});
    ~NodeEventAggregation();
    NodeEventAggregation(const NodeEventAggregation&) = delete;
    NodeEventAggregation& operator=(const NodeEventAggregation&) = delete;

    /// Recomputes the statistics when the interval has passed; true when it did.
    bool updateStats();

    /// Takes one event of this node (the caller holds no lock of this object). Throws
    /// std::runtime_error for a ping of a kind that has no pings.
    void addEvent(const PipelineEvent& event);

    /// A copy of the state; with `includeEvents` its event list holds the recent completed
    /// events, oldest first. With `consumeUpdated` the "statistics updated" flag is read and
    /// cleared; returns its value (false without `consumeUpdated`).
    bool copyState(NodeState& out, bool includeEvents, bool consumeUpdated);

private:
    friend class PipelineEventHandler;

    using Durations = utility::CircularBuffer<std::uint64_t>;
    using Rates = utility::CircularBuffer<FpsMeasurement>;
    using Ongoing = utility::CircularBuffer<std::optional<PipelineEvent>>;
    template <class Ring>
    using RingMap = std::unordered_map<std::string, std::unique_ptr<Ring>>;

    struct Rings {
        Ongoing* ongoing;
        Durations* durations;
        Rates* rates;
    };

    void intake(const PipelineEvent& event);
    Rings ringsOf(const PipelineEvent& event);
    bool updateIntervalBuffers(const PipelineEvent& event);
    bool updatePingBuffers(const PipelineEvent& event);
    void updateTimingStats(NodeState::DurationStats& stats, const Durations& durations);
    void updateFpsStats(NodeState::Timing& timing, Rates& rates);
    void updateQueueStats(NodeState::QueueStats& stats, const utility::CircularBuffer<std::uint32_t>& sizes);
    std::optional<PipelineEvent>* findOngoingEvent(std::uint32_t sequenceNum, Ongoing& ring);
    void recordDuration(const PipelineEvent& start, const PipelineEvent& end, Durations& durations, Rates& rates);

    std::shared_ptr<spdlog::async_logger> logger;
    std::uint32_t windowSize;
    std::uint32_t statsUpdateIntervalMs;
    std::uint32_t eventWaitWindow;
    NowFunction now;

    std::shared_mutex mutex;
    NodeState nodeState;
    utility::WindowedAverageBuffer<std::chrono::milliseconds> eventLatencyMs{10};
    utility::CircularBuffer<NodeState::DurationEvent> durationEvents;

    RingMap<Durations> inputDurations, outputDurations;
    std::unique_ptr<Durations> inputsGetDurations, outputsSendDurations, mainLoopDurations;
    RingMap<Durations> otherDurations;
    RingMap<utility::CircularBuffer<std::uint32_t>> inputQueueSizes;
    RingMap<Rates> inputFps, outputFps;
    std::unique_ptr<Rates> inputsGetFps, outputsSendFps, mainLoopFps;
    RingMap<Rates> otherFps;
    RingMap<Ongoing> inputOngoing, outputOngoing;
    std::unique_ptr<Ongoing> inputsGetOngoing, outputsSendOngoing, mainLoopOngoing;
    RingMap<Ongoing> otherOngoing;

    Clock::time_point lastStatsUpdate{};
    std::atomic<bool> statsUpdated{false};
};

}  // namespace tavk::node::internal
