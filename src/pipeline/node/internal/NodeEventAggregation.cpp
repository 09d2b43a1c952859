/*
 * Pairs start and end events, or successive pings, into durations and start times, and condenses
 * these into averages, extremes, medians and rates. addEvent locks and calls intake, which updates
 * activity states at once and passes timed events to updateIntervalBuffers or updatePingBuffers;
 * both search a ring of ongoing events and store results through recordDuration. updateStats later
 * turns the rings into figures in nodeState, which copyState hands out. One shared mutex guards
 * this: addEvent and updateStats hold it exclusively, copyState shares it, and the private helpers
 * rely on their caller's lock.
 */
#include "pipeline/node/internal/NodeEventAggregation.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tavk::node::internal {

namespace {

using Type = PipelineEvent::Type;
using Interval = PipelineEvent::Interval;
using Status = PipelineEvent::Status;

// updateFpsStats divides by a literal 5.0f to match this span, so the two must change together.
constexpr auto rateWindow = std::chrono::seconds(5);
// Weight of a new rate against the stored one: from 0, two readings of 10 give 8 and then 9.6.
constexpr float smoothing = 0.8f;

// The ring is made on first use of a name. The map owns it through a pointer, so a reference to it
// stays valid when later names make the map rehash.
template <class Ring>
Ring& ringIn(std::unordered_map<std::string, std::unique_ptr<Ring>>& map, const std::string& name,
             std::uint64_t capacity) {
    auto& slot = map[name];
    if (!slot) slot = std::make_unique<Ring>(capacity);
    return *slot;
}

template <class Ring>
Ring& ringAt(std::unique_ptr<Ring>& slot, std::uint64_t capacity) {
    if (!slot) slot = std::make_unique<Ring>(capacity);
    return *slot;
}

void refuseZero(std::uint32_t value, const char* name) {
    if (value == 0) throw std::invalid_argument(std::string("Pipeline event aggregation: ") + name + " must be at least 1");
}

}  // namespace

// Members are initialised in declaration order, so the comma expressions refuse a zero size before
// any ring is built with it. An empty now falls back to the steady clock.
NodeEventAggregation::NodeEventAggregation(std::uint32_t windowSize, std::uint32_t statsUpdateIntervalMs,
                                           std::uint32_t eventWaitWindow,
                                           const std::shared_ptr<spdlog::async_logger>& logger, NowFunction now)
    : logger(logger),
      windowSize((refuseZero(windowSize, "aggregationWindowSize"), windowSize)),
      statsUpdateIntervalMs(statsUpdateIntervalMs),
      eventWaitWindow((refuseZero(eventWaitWindow, "eventWaitWindow"), eventWaitWindow)),
      now(now ? std::move(now) : NowFunction([] { return Clock::now(); })),
      durationEvents(windowSize),
      inputsGetDurations(std::make_unique<Durations>(windowSize)),
      outputsSendDurations(std::make_unique<Durations>(windowSize)),
      mainLoopDurations(std::make_unique<Durations>(windowSize)),
      inputsGetFps(std::make_unique<Rates>(windowSize)),
      outputsSendFps(std::make_unique<Rates>(windowSize)),
      mainLoopFps(std::make_unique<Rates>(windowSize)) {}

NodeEventAggregation::~NodeEventAggregation() = default;

void NodeEventAggregation::addEvent(const PipelineEvent& event) {
    std::unique_lock lock(mutex);
    intake(event);
}

void NodeEventAggregation::intake(const PipelineEvent& event) {
    // How long the event took to arrive. updateFpsStats shifts its window back by the average of
    // this, so that late delivery does not look like a falling rate.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(now() - event.getTimestamp());
    eventLatencyMs.add(delay);

    const std::string& name = event.source;
    switch (event.type) {
        case Type::INPUT: {
            // The queue size is taken from the end of a read or from an event without interval; a
            // START leaves the last known size in place.
            if ((event.interval == Interval::END || event.interval == Interval::NONE) && event.queueSize) {
                nodeState.inputStates[name].numQueued = *event.queueSize;
                ringIn(inputQueueSizes, name, windowSize).add(*event.queueSize);
            }
            using S = NodeState::InputQueueState::State;
            if (event.interval == Interval::START) {
                nodeState.inputStates[name].state = S::WAITING;
            } else if (event.interval == Interval::END) {
                nodeState.inputStates[name].state = S::IDLE;
            } else if (event.status == Status::BLOCKED) {
                nodeState.inputStates[name].state = S::BLOCKED;
            }
            break;
        }
        case Type::OUTPUT:
            if (event.interval == Interval::START) {
                nodeState.outputStates[name].state = NodeState::OutputQueueState::State::SENDING;
            } else if (event.interval == Interval::END) {
                nodeState.outputStates[name].state = NodeState::OutputQueueState::State::IDLE;
            }
            break;
        case Type::INPUT_BLOCK:
            if (event.interval == Interval::START) nodeState.state = NodeState::State::GETTING_INPUTS;
            if (event.interval == Interval::END) nodeState.state = NodeState::State::PROCESSING;
            break;
        case Type::OUTPUT_BLOCK:
            if (event.interval == Interval::START) nodeState.state = NodeState::State::SENDING_OUTPUTS;
            if (event.interval == Interval::END) nodeState.state = NodeState::State::PROCESSING;
            break;
        default:
            break;
    }

    // Kinds outside the known ones are not produced by the system; they are not timed.
    if (static_cast<std::int32_t>(event.type) < 0 || static_cast<std::int32_t>(event.type) > 5) return;
    // Unsuccessful events have already changed the states above but leave no measurement. An END
    // without success also leaves its start in the ring.
    if (event.status != Status::SUCCESS) return;
    if (event.interval == Interval::NONE) {
        // Inputs and outputs without an interval are passed over here, while a block event of this
        // kind goes on and makes updatePingBuffers throw.
        if (event.type != Type::INPUT && event.type != Type::OUTPUT) updatePingBuffers(event);
    } else if (event.interval == Interval::START || event.interval == Interval::END) {
        updateIntervalBuffers(event);
    }
}

// Picks the three rings an event belongs to, making missing ones on the way. Ongoing rings hold
// eventWaitWindow entries, the others windowSize. The pointers do not own the rings; this object
// does.
NodeEventAggregation::Rings NodeEventAggregation::ringsOf(const PipelineEvent& event) {
    const std::string& name = event.source;
    switch (event.type) {
        case Type::CUSTOM:
            return {&ringIn(otherOngoing, name, eventWaitWindow), &ringIn(otherDurations, name, windowSize),
                    &ringIn(otherFps, name, windowSize)};
        case Type::LOOP:
            return {&ringAt(mainLoopOngoing, eventWaitWindow), mainLoopDurations.get(), mainLoopFps.get()};
        case Type::INPUT:
            return {&ringIn(inputOngoing, name, eventWaitWindow), &ringIn(inputDurations, name, windowSize),
                    &ringIn(inputFps, name, windowSize)};
        case Type::OUTPUT:
            return {&ringIn(outputOngoing, name, eventWaitWindow), &ringIn(outputDurations, name, windowSize),
                    &ringIn(outputFps, name, windowSize)};
        case Type::INPUT_BLOCK:
            return {&ringAt(inputsGetOngoing, eventWaitWindow), inputsGetDurations.get(), inputsGetFps.get()};
        case Type::OUTPUT_BLOCK:
            return {&ringAt(outputsSendOngoing, eventWaitWindow), outputsSendDurations.get(), outputsSendFps.get()};
    }
    throw std::logic_error("Pipeline event of an unknown type");
}

// Searches from the newest entry back and skips slots emptied by a finished interval. With 7, an
// empty slot and 5 in the ring, a search for 6 passes the first two and gives up at 5.
std::optional<PipelineEvent>* NodeEventAggregation::findOngoingEvent(std::uint32_t sequenceNum, Ongoing& ring) {
    const auto wanted = static_cast<std::int64_t>(sequenceNum);
    for (std::uint64_t i = 0; i < ring.size(); ++i) {
        auto& slot = ring.newest(i);
        if (!slot) continue;
        if (slot->sequenceNum == wanted) return &slot;
        // Numbers of one ring grow over time: an older number means the start is gone.
        if (slot->sequenceNum < wanted) return nullptr;
    }
    return nullptr;
}

void NodeEventAggregation::recordDuration(const PipelineEvent& start, const PipelineEvent& end, Durations& durations,
                                          Rates& rates) {
    NodeState::DurationEvent completed;
    completed.startEvent = start;
    completed.durationUs = static_cast<std::uint64_t>((end.getTimestamp() - start.getTimestamp()).count() / 1000);
    durationEvents.add(completed);
    durations.add(completed.durationUs);
    // The start time is stored, not the end, so rates measure how often work begins.
    rates.add(FpsMeasurement{start.getTimestamp()});
}

// Returns true when an END completed a measurement. An END whose start has left the ring, or never
// came, is dropped without an error.
bool NodeEventAggregation::updateIntervalBuffers(const PipelineEvent& event) {
    const auto rings = ringsOf(event);
    auto* started = findOngoingEvent(static_cast<std::uint32_t>(event.sequenceNum), *rings.ongoing);
    if (started != nullptr && event.interval == Interval::END) {
        recordDuration(**started, event, *rings.durations, *rings.rates);
        started->reset();  // the slot stays; a second end finds nothing
        return true;
    }
    if (event.interval == Interval::START) rings.ongoing->add(event);
    return false;
}

// Measures from one ping to the next: ping 7 looks for ping 6 and records the time between them.
// After a gap nothing is measured, but the new ping is stored, so measuring can resume with the
// one after it.
bool NodeEventAggregation::updatePingBuffers(const PipelineEvent& event) {
    if (event.type == Type::INPUT || event.type == Type::OUTPUT || event.type == Type::INPUT_BLOCK ||
        event.type == Type::OUTPUT_BLOCK) {
        throw std::runtime_error("INPUT and OUTPUT events should not be pings");
    }
    const auto rings = ringsOf(event);
    // Unsigned 32-bit subtraction makes 0 look for 4294967295, so the chain survives a 32-bit
    // counter starting over.
    const auto previousNum = static_cast<std::uint32_t>(static_cast<std::uint32_t>(event.sequenceNum) - 1U);
    auto* previous = findOngoingEvent(previousNum, *rings.ongoing);
    bool measured = false;
    if (previous != nullptr) {
        recordDuration(**previous, event, *rings.durations, *rings.rates);
        measured = true;
    }
    rings.ongoing->add(event);
    return measured;
}

bool NodeEventAggregation::updateStats() {
    std::unique_lock lock(mutex);
    const auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(statsUpdateIntervalMs) * 1'000'000);
    if (now() - lastStatsUpdate < interval) return false;
    lastStatsUpdate = now();

    for (auto& [name, durations] : otherDurations) {
        auto& timing = nodeState.otherTimings[name];
        updateFpsStats(timing, ringIn(otherFps, name, windowSize));
        updateTimingStats(timing.durationStats, *durations);
    }
    updateFpsStats(nodeState.mainLoopTiming, *mainLoopFps);
    updateTimingStats(nodeState.mainLoopTiming.durationStats, *mainLoopDurations);
    for (auto& [name, durations] : inputDurations) {
        auto& timing = nodeState.inputStates[name].timing;
        updateFpsStats(timing, ringIn(inputFps, name, windowSize));
        updateTimingStats(timing.durationStats, *durations);
    }
    for (auto& [name, sizes] : inputQueueSizes) updateQueueStats(nodeState.inputStates[name].queueStats, *sizes);
    for (auto& [name, durations] : outputDurations) {
        auto& timing = nodeState.outputStates[name].timing;
        updateFpsStats(timing, ringIn(outputFps, name, windowSize));
        updateTimingStats(timing.durationStats, *durations);
    }
    updateFpsStats(nodeState.inputsGetTiming, *inputsGetFps);
    updateTimingStats(nodeState.inputsGetTiming.durationStats, *inputsGetDurations);
    updateFpsStats(nodeState.outputsSendTiming, *outputsSendFps);
    updateTimingStats(nodeState.outputsSendTiming.durationStats, *outputsSendDurations);

    // Set under the exclusive lock once the figures are written, so a copyState that sees the flag
    // also copies the statistics it announces.
    statsUpdated.exchange(true);
    return true;
}

// An empty ring leaves the old figures. The Recent fields describe the present window, while
// minMicros and maxMicros keep their extremes across calls. For 10, 20, 30 and 100 the mean is 40,
// the deviation is the root of 5000 / 4, stored as 35, and the median is (20 + 30) >> 1 = 25.
void NodeEventAggregation::updateTimingStats(NodeState::DurationStats& stats, const Durations& durations) {
    if (durations.empty()) return;
    stats.averageMicrosRecent = 0;
    stats.stdDevMicrosRecent = 0;
    auto values = durations.getBuffer();
    const std::uint64_t n = values.size();
    std::uint64_t sum = 0;
    for (const auto value : values) sum += value;
    const std::uint64_t mean = sum / n;
    stats.averageMicrosRecent = mean;
    double squares = 0.0;
    for (const auto value : values) {
        // Formed in unsigned 64-bit arithmetic: a wrapped difference squares to the same value.
        const std::uint64_t difference = value - mean;
        squares += static_cast<double>(difference * difference);
    }
    stats.stdDevMicrosRecent = static_cast<std::uint64_t>(std::sqrt(squares / static_cast<double>(n)));
    std::sort(values.begin(), values.end());
    stats.minMicros = std::min(stats.minMicros, values.front());
    stats.maxMicros = std::max(stats.maxMicros, values.back());
    stats.minMicrosRecent = values.front();
    stats.maxMicrosRecent = values.back();
    stats.medianMicrosRecent = (n % 2 == 1) ? values[n / 2] : ((values[n / 2 - 1] + values[n / 2]) >> 1);
}

// Chooses between two methods by how far back the ring reaches. If even the oldest start lies
// inside the window, the mean interval decides: 11 starts over one second make 10 gaps of 100,000
// microseconds, so 10 per second. Otherwise the starts inside the window are counted: 150 of them
// give 30.
void NodeEventAggregation::updateFpsStats(NodeState::Timing& timing, Rates& rates) {
    // A single start has no interval, and size() - 1 is a divisor below.
    if (rates.size() < 2) return;
    const auto delay = eventLatencyMs.empty() ? std::chrono::milliseconds(0) : eventLatencyMs.getAverage();
    const auto windowStart = now() - delay - rateWindow;
    float rate = 0.0f;
    if (windowStart < rates.first().time) {
        const auto spanUs = static_cast<std::uint64_t>((rates.last().time - rates.first().time).count() / 1000);
        const std::uint64_t meanIntervalUs = spanUs / (rates.size() - 1);
        // Many completions within one microsecond give no usable interval: keep the old rate.
        if (meanIntervalUs == 0) return;
        rate = 1'000'000.0f / static_cast<float>(meanIntervalUs);
    } else {
        std::uint64_t count = 0;
        for (std::uint64_t i = 0; i < rates.size() && rates.newest(i).time >= windowStart; ++i) ++count;
        rate = static_cast<float>(count) / 5.0f;
    }
    // When no start falls inside the window the rate is 0 and the stored value fades in steps, 10
    // to 2 to 0.4, instead of dropping at once.
    timing.fps = timing.fps + smoothing * (rate - timing.fps);
}

// maxQueued is kept across calls; the other fields describe the window. An even count rounds the
// median down: 1, 2, 5 and 8 give (2 + 5) >> 1 = 3.
void NodeEventAggregation::updateQueueStats(NodeState::QueueStats& stats,
                                            const utility::CircularBuffer<std::uint32_t>& sizes) {
    if (sizes.empty()) return;
    auto values = sizes.getBuffer();
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    stats.maxQueued = std::max(stats.maxQueued, values.back());
    stats.minQueuedRecent = values.front();
    stats.maxQueuedRecent = values.back();
    stats.medianQueuedRecent =
        (n % 2 == 1) ? values[n / 2] : static_cast<std::uint32_t>((values[n / 2 - 1] + values[n / 2]) >> 1);
}

bool NodeEventAggregation::copyState(NodeState& out, bool includeEvents, bool consumeUpdated) {
    std::shared_lock lock(mutex);
    out = nodeState;
    if (includeEvents) out.events = durationEvents.getBuffer();
    // Several readers may hold the shared lock together; the atomic exchange lets just one of them
    // receive true for an update. Without consumeUpdated the short circuit leaves the flag
    // untouched.
    return consumeUpdated && statsUpdated.exchange(false);
}

}  // namespace tavk::node::internal
