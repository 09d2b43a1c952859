// Per-node event aggregation: the rings it is built from, the statistics it keeps (checked
// against the examples of the node-state rules and, for the duration statistics, against
// NumPy), and the handler that spreads events over nodes and builds the answered state.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "support/ErrorText.hpp"
#include "support/PythonPeer.hpp"
#include "pipeline/node/internal/NodeEventAggregation.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"
#include "pipeline/node/internal/PipelineEventHandler.hpp"
#include "tavk/utility/CircularBuffer.hpp"
#include "BuildPaths.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using namespace std::chrono_literals;
using node::internal::NodeEventAggregation;
using node::internal::PipelineEventHandler;
using Clock = std::chrono::steady_clock;
using Type = PipelineEvent::Type;
using Interval = PipelineEvent::Interval;
using Status = PipelineEvent::Status;

/// A clock the test moves by hand; far from the epoch so the first update always runs.
struct FakeClock {
    Clock::time_point now{std::chrono::hours(100)};
    // The returned function reads now through this pointer, so moving the clock is seen at once,
    // and the FakeClock must stay in place for as long as the function is used.
    NodeEventAggregation::NowFunction function() {
        return [this] { return now; };
    }
};

// Builds one event with the same time in both timestamps. Without a queue size the event carries
// no queue measurement, and events belong to node 1 unless another id is given.
PipelineEvent ev(Type type, Interval interval, std::string source, std::int64_t sequence, Clock::time_point time,
                 Status status = Status::SUCCESS, std::optional<std::uint32_t> queueSize = std::nullopt,
                 std::int64_t nodeId = 1) {
    PipelineEvent e;
    e.nodeId = nodeId;
    e.type = type;
    e.interval = interval;
    e.source = std::move(source);
    e.sequenceNum = sequence;
    e.status = status;
    e.queueSize = queueSize;
    e.setTimestamp(time);
    e.setTimestampDevice(time);
    return e;
}

/// An aggregator on a fake clock; `deliver` hands an event in at its own time (no delay).
struct Aggregator {
    // The defaults are a ring of 100 measurements, 1000 ms between recomputations and 16 starts
    // that may wait for their end.
    explicit Aggregator(std::uint32_t window = 100, std::uint32_t interval = 1000, std::uint32_t wait = 16)
        : aggregation(window, interval, wait, nullptr, clock.function()) {}

    void deliver(const PipelineEvent& event) {
        clock.now = event.getTimestamp();
        aggregation.addEvent(event);
    }
    // Delivers a start and its end under one sequence number, which is what pairs them; the
    // measured duration is exactly length.
    void startEnd(Type type, const std::string& source, std::int64_t sequence, Clock::time_point start,
                  std::chrono::microseconds length) {
        deliver(ev(type, Interval::START, source, sequence, start));
        deliver(ev(type, Interval::END, source, sequence, start + length));
    }
    // Returns a copy, so a test has to call it again to see later events. The result of copyState
    // is dropped here; the case that needs it calls copyState itself.
    NodeState state(bool events = true) {
        NodeState out;
        aggregation.copyState(out, events, false);
        return out;
    }
    // Moves the clock and reports whether the statistics were recomputed, which is false when the
    // interval has not yet passed.
    bool update(Clock::time_point at) {
        clock.now = at;
        return aggregation.updateStats();
    }

    // Declared before aggregation because members are built in this order, and the aggregation's
    // constructor is handed a function that reads this clock.
    FakeClock clock;
    NodeEventAggregation aggregation;
};

TEST(CircularBuffer, KeepsTheNewestInOrderAndWindowedSum) {
    utility::WindowedAverageBuffer<std::int64_t> ring(3);
    EXPECT_EQ(errorOf([&] { ring.first(); }), "CircularBuffer is empty");
    EXPECT_EQ(errorOf([&] { ring.getAverage(); }), "WindowedAverageBuffer is empty");
    // Five values into a ring of three leave 3, 4 and 5: sum 12, average 4. The sum has to lose 1
    // and 2 as they are pushed out. newest counts back from the last value, so two back from 5 is
    // 3.
    for (std::int64_t value : {1, 2, 3, 4, 5}) ring.add(value);
    EXPECT_EQ(ring.getBuffer(), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(ring.first(), 3);
    EXPECT_EQ(ring.last(), 5);
    EXPECT_EQ(ring.newest(2), 3);
    EXPECT_EQ(ring.getAverage(), 4);
    EXPECT_EQ(ring.getSum(), 12);
    // A ring with no room is refused instead of dividing by zero on the first addition.
    EXPECT_EQ(errorOfType<std::invalid_argument>([] { utility::CircularBuffer<int> none(0); }),
              "CircularBuffer capacity must be at least 1");
    // Zero sizes are refused by the constructors, with a message that names the setting at fault.
    EXPECT_EQ(errorOfType<std::invalid_argument>([] { NodeEventAggregation a(0, 1000, 16, nullptr); }),
              "Pipeline event aggregation: aggregationWindowSize must be at least 1");
    EXPECT_EQ(errorOfType<std::invalid_argument>([] { PipelineEventHandler h({}, 100, 1000, 0, nullptr); }),
              "Pipeline event aggregation: eventWaitWindow must be at least 1");
}

// One example: feedAndCheck gets an aggregator of its own, built with the window and interval
// given here. The wait window keeps its default of 16.
struct AggregationCase {
    const char* name;
    std::function<void(Aggregator&)> feedAndCheck;
    std::uint32_t window = 100;
    std::uint32_t interval = 1000;
};

TEST(NodeEventAggregation, Examples) {
    // Far later than the clock's starting time of 100 hours, so that the times in the examples
    // only move forward from it.
    const Clock::time_point t0{std::chrono::hours(200)};
    const AggregationCase cases[] = {
        {"2.5 ms pair, second end ignored",
         [&](Aggregator& a) {
             a.startEnd(Type::OUTPUT, "out", 1, t0, 2500us);
             // The first end has already used up the start of sequence 1, so this one finds no
             // partner and must not add a second event or change the duration.
             a.deliver(ev(Type::OUTPUT, Interval::END, "out", 1, t0 + 5ms));
             const auto state = a.state();
             ASSERT_EQ(state.events.size(), 1u);
             EXPECT_EQ(state.events[0].durationUs, 2500u);
             EXPECT_EQ(state.events[0].startEvent.interval, Interval::START);
             EXPECT_EQ(state.events[0].startEvent.getTimestamp(), t0);
             EXPECT_EQ(state.outputStates.at("out").state, NodeState::OutputQueueState::State::IDLE);
             // Runs although only 10 ms have passed since the event and the interval is 1000 ms,
             // since this is the first update.
             ASSERT_TRUE(a.update(t0 + 10ms));
             EXPECT_EQ(a.state().outputStates.at("out").timing.durationStats.averageMicrosRecent, 2500u);
         }},
        {"starts 1 to 17, wait window 16: end 1 ignored",
         [&](Aggregator& a) {
             // Seventeen starts are open at once but 16 can wait, so the start of sequence 1 is
             // pushed out. Its end is then ignored, and sequences 2 to 17 remain. Each end comes
             // 100 ms after its own start, hence 100000 us.
             for (int i = 1; i <= 17; ++i) a.deliver(ev(Type::INPUT, Interval::START, "in", i, t0 + i * 1ms));
             EXPECT_EQ(a.state().inputStates.at("in").state, NodeState::InputQueueState::State::WAITING);
             for (int i = 1; i <= 17; ++i) a.deliver(ev(Type::INPUT, Interval::END, "in", i, t0 + 100ms + i * 1ms));
             const auto state = a.state();
             ASSERT_EQ(state.events.size(), 16u);
             EXPECT_EQ(state.events.front().startEvent.sequenceNum, 2);
             EXPECT_EQ(state.events.back().startEvent.sequenceNum, 17);
             EXPECT_EQ(state.events.front().durationUs, 100000u);
             EXPECT_EQ(state.inputStates.at("in").state, NodeState::InputQueueState::State::IDLE);
         }},
        {"LOOP pings: the second measures the period",
         [&](Aggregator& a) {
             // A ping has no end, so a duration is the time since the ping before it, and the
             // first gives none. Pings at 0, 7 and 10 ms give 7000 and 3000 us, with a mean of
             // 5000. The event names the earlier ping as its start.
             a.deliver(ev(Type::LOOP, Interval::NONE, "_mainLoop", 1, t0));
             EXPECT_TRUE(a.state().events.empty());
             a.deliver(ev(Type::LOOP, Interval::NONE, "_mainLoop", 2, t0 + 7ms));
             a.deliver(ev(Type::LOOP, Interval::NONE, "_mainLoop", 3, t0 + 10ms));
             const auto state = a.state();
             ASSERT_EQ(state.events.size(), 2u);
             EXPECT_EQ(state.events[0].durationUs, 7000u);
             EXPECT_EQ(state.events[0].startEvent.sequenceNum, 1);
             EXPECT_EQ(state.events[1].durationUs, 3000u);
             ASSERT_TRUE(a.update(t0 + 20ms));
             EXPECT_EQ(a.state().mainLoopTiming.durationStats.averageMicrosRecent, 5000u);
         }},
        {"one measurement leaves fps at 0",
         [&](Aggregator& a) {
             a.startEnd(Type::CUSTOM, "work", 1, t0, 1ms);
             ASSERT_TRUE(a.update(t0 + 1s));
             // A rate needs the time between two measurements, so a single one gives none.
             EXPECT_EQ(a.state().otherTimings.at("work").fps, 0.0f);
         }},
        {"ten over 1 s, history shorter than the window: 0.8 of 1e6 / mean interval",
         [&](Aggregator& a) {
             // Starts 100 ms apart make a rate of 10 per second. The new rate counts for 0.8 and
             // the previous one was 0, so 8.0 is reported.
             for (int i = 0; i < 10; ++i) a.startEnd(Type::CUSTOM, "work", i + 1, t0 + i * 100ms, 1ms);
             ASSERT_TRUE(a.update(t0 + 1s));
             EXPECT_FLOAT_EQ(a.state().otherTimings.at("work").fps, 8.0f);
         }},
        {"ring longer than the 5 s window: rate 2.0, smoothed to 1.6",
         [&](Aggregator& a) {
             for (int i = 0; i < 10; ++i) a.startEnd(Type::CUSTOM, "work", i + 1, t0 + i * 100ms, 1ms);
             // At 14 s the 5 s window reaches back to 9 s, so the first ten measurements fall
             // outside it and the ten from 10 s on count: 10 / 5 s = 2.0, and 0.8 of that is 1.6.
             for (int i = 0; i < 10; ++i) a.startEnd(Type::CUSTOM, "work", i + 11, t0 + 10s + i * 400ms, 1ms);
             ASSERT_TRUE(a.update(t0 + 14s));
             EXPECT_FLOAT_EQ(a.state().otherTimings.at("work").fps, 1.6f);
         }},
        {"durations 10, 20, 30, 40 us",
         [&](Aggregator& a) {
             for (int i = 0; i < 4; ++i) a.startEnd(Type::INPUT_BLOCK, "getInputs", i + 1, t0 + i * 1ms, (i + 1) * 10us);
             ASSERT_TRUE(a.update(t0 + 1s));
             const auto stats = a.state().inputsGetTiming.durationStats;
             EXPECT_EQ(stats.averageMicrosRecent, 25u);
             EXPECT_EQ(stats.medianMicrosRecent, 25u);
             EXPECT_EQ(stats.minMicrosRecent, 10u);
             EXPECT_EQ(stats.maxMicrosRecent, 40u);
             // This is the population deviation: the squared distances from 25 are 225, 25, 25 and
             // 225, their mean is 125 and its root 11.18, cut to 11. Dividing by 3 instead of 4
             // would give 12.
             EXPECT_EQ(stats.stdDevMicrosRecent, 11u);
             EXPECT_EQ(a.state().state, NodeState::State::PROCESSING);
         }},
        {"windowSize + 1 durations: the first leaves the recent figures only",
         [&](Aggregator& a) {
             a.startEnd(Type::OUTPUT_BLOCK, "sendOutputs", 1, t0, 100us);
             // This update must run while the 100 us duration is still in the ring, so that the
             // all-time maximum takes it in. The four later durations push it out of a ring of 4,
             // which leaves 10 to 40 as the recent figures. The two updates are 999.5 ms apart, so
             // the case needs interval 0 for the second one to run.
             ASSERT_TRUE(a.update(t0 + 500us));
             for (int i = 0; i < 4; ++i) a.startEnd(Type::OUTPUT_BLOCK, "sendOutputs", i + 2, t0 + (i + 1) * 1ms, (i + 1) * 10us);
             ASSERT_TRUE(a.update(t0 + 1s));
             const auto stats = a.state().outputsSendTiming.durationStats;
             EXPECT_EQ(stats.averageMicrosRecent, 25u);
             EXPECT_EQ(stats.maxMicrosRecent, 40u);
             EXPECT_EQ(stats.minMicros, 10u);
             EXPECT_EQ(stats.maxMicros, 100u);
         },
         4, 0},
        {"interval 0 recomputes on every call",
         [&](Aggregator& a) {
             a.startEnd(Type::CUSTOM, "work", 1, t0, 1ms);
             EXPECT_TRUE(a.update(t0 + 1ms));
             // The clock has not moved since the line above, and the call still recomputes.
             EXPECT_TRUE(a.update(t0 + 1ms));
         },
         100, 0},
        {"calls closer than the interval change nothing",
         [&](Aggregator& a) {
             a.startEnd(Type::CUSTOM, "work", 1, t0, 1ms);
             EXPECT_TRUE(a.update(t0 + 1s));
             NodeState ignored;
             // With true as its last argument, copyState reports the recomputation once. The
             // second such call below returns false, because no recomputation happened in between.
             EXPECT_TRUE(a.aggregation.copyState(ignored, false, true));
             a.startEnd(Type::CUSTOM, "work", 2, t0 + 1100ms, 3ms);
             // Only 500 ms after the last update, so nothing is recomputed. The 3 ms event has
             // been taken in, yet the maximum still reads 1000 us.
             EXPECT_FALSE(a.update(t0 + 1500ms));
             EXPECT_FALSE(a.aggregation.copyState(ignored, false, true));
             EXPECT_EQ(a.state().otherTimings.at("work").durationStats.maxMicrosRecent, 1000u);
         }},
        {"input ping with status -1 blocks the input, untimed; an end with queue size 4",
         [&](Aggregator& a) {
             // A ping on an input sets its state and queue size without opening a measurement, so
             // no event appears. The start that follows carries no queue size, so the queue
             // statistics are made from 3 and 4 alone.
             a.deliver(ev(Type::INPUT, Interval::NONE, "in", 1, t0, Status::BLOCKED, 3));
             auto state = a.state();
             EXPECT_EQ(state.inputStates.at("in").state, NodeState::InputQueueState::State::BLOCKED);
             EXPECT_EQ(state.inputStates.at("in").numQueued, 3u);
             EXPECT_TRUE(state.events.empty());
             a.deliver(ev(Type::INPUT, Interval::START, "in", 2, t0 + 1ms));
             a.deliver(ev(Type::INPUT, Interval::END, "in", 2, t0 + 2ms, Status::SUCCESS, 4));
             ASSERT_TRUE(a.update(t0 + 1s));
             state = a.state();
             EXPECT_EQ(state.inputStates.at("in").numQueued, 4u);
             const auto queue = state.inputStates.at("in").queueStats;
             EXPECT_EQ(queue.maxQueued, 4u);
             EXPECT_EQ(queue.minQueuedRecent, 3u);
             EXPECT_EQ(queue.medianQueuedRecent, 3u);  // (3 + 4) >> 1
         }},
        {"many completions within one microsecond keep the old rate",
         [&](Aggregator& a) {
             // All three pairs have the same start and the same end, so no time passes between
             // completions. Dividing by that interval has no meaning, and the rate stays at its
             // earlier value of 0.
             for (int i = 0; i < 3; ++i) a.startEnd(Type::CUSTOM, "burst", i + 1, t0, 1us);
             ASSERT_TRUE(a.update(t0 + 1s));
             EXPECT_EQ(a.state().otherTimings.at("burst").fps, 0.0f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Aggregator a(c.window, c.interval);
        c.feedAndCheck(a);
    }
}

TEST(NodeEventAggregation, DurationStatisticsMatchNumpy) {
    constexpr std::uint32_t window = 32;
    // A fixed seed, so a mismatch can be reproduced with the same windows.
    std::mt19937_64 random(34);
    std::ostringstream windows;
    std::vector<NodeState::DurationStats> ours;
    const Clock::time_point t0{std::chrono::hours(300)};
    for (int w = 0; w < 40; ++w) {
        // Between 1 and 60 durations against a ring of 32, so both partly filled rings and rings
        // that have dropped old values are compared.
        const int count = 1 + static_cast<int>(random() % 60);
        // Every third window draws from 0 to 49 us, which gives many equal values; the others go
        // up to just under 5 s.
        const std::uint64_t spread = (w % 3 == 0) ? 50 : 5'000'000;
        // Recomputed after every duration, so the all-time extremes see each one.
        Aggregator a(window, 0);
        // One line per window for the Python peer: the window size first, then the durations in
        // the order they are added.
        windows << window;
        for (int i = 0; i < count; ++i) {
            const auto duration = static_cast<std::int64_t>(random() % spread);
            windows << ' ' << duration;
            // Starts are 10 s apart and the update comes 6 s after a start. As a duration stays
            // under 5 s, the end lies before the update and the clock never runs backwards.
            a.startEnd(Type::CUSTOM, "work", i + 1, t0 + i * 10s, std::chrono::microseconds(duration));
            ASSERT_TRUE(a.update(t0 + i * 10s + 6s));
        }
        windows << '\n';
        ours.push_back(a.state(false).otherTimings.at("work").durationStats);
    }
    test::ScratchFile input("event-aggregation-durations");
    input.write(windows.str());
    std::istringstream reference(test::runPythonPeer(std::string(GRAPH_PEERS_DIR) + "/duration_stats.py", {input.path()}));
    for (std::size_t w = 0; w < ours.size(); ++w) {
        std::uint64_t mean, median, deviation, minRecent, maxRecent, minAll, maxAll;
        // Stops at the first missing or unreadable number, since the comparisons below would
        // otherwise read values that were never set. The peer has to print its eight figures per
        // window in this order.
        ASSERT_TRUE(reference >> mean >> median >> deviation >> minRecent >> maxRecent >> minAll >> maxAll) << w;
        const auto& s = ours[w];
        EXPECT_EQ(s.averageMicrosRecent, mean) << "window " << w;
        EXPECT_EQ(s.medianMicrosRecent, median) << "window " << w;
        EXPECT_EQ(s.stdDevMicrosRecent, deviation) << "window " << w;
        EXPECT_EQ(s.minMicrosRecent, minRecent) << "window " << w;
        EXPECT_EQ(s.maxMicrosRecent, maxRecent) << "window " << w;
        EXPECT_EQ(s.minMicros, minAll) << "window " << w;
        EXPECT_EQ(s.maxMicros, maxAll) << "window " << w;
    }
}

TEST(PipelineEventHandler, DropsBlockPingsAndFiltersTheAnsweredState) {
    FakeClock clock;
    // The handler is never started in this test: events are handed to processEvent directly, so no
    // worker thread is involved. Interval 0 lets updateStats recompute whenever it is called.
    PipelineEventHandler handler({}, 100, 0, 16, nullptr, clock.function());
    const auto t = clock.now;
    // A ping of a block kind is dropped; the events after it still count.
    handler.processEvent(ev(Type::INPUT_BLOCK, Interval::NONE, "getInputs", 1, t, Status::SUCCESS, {}, 3));
    for (const std::int64_t node : {3, 5}) {
        handler.processEvent(ev(Type::INPUT, Interval::START, "a", 1, t, Status::SUCCESS, {}, node));
        handler.processEvent(ev(Type::INPUT, Interval::END, "a", 1, t + 1ms, Status::SUCCESS, 1, node));
        handler.processEvent(ev(Type::OUTPUT, Interval::START, "out", 1, t + 2ms, Status::SUCCESS, {}, node));
        handler.processEvent(ev(Type::OUTPUT, Interval::END, "out", 1, t + 5ms, Status::SUCCESS, {}, node));
        handler.processEvent(ev(Type::CUSTOM, Interval::START, "c", 1, t + 6ms, Status::SUCCESS, {}, node));
        handler.processEvent(ev(Type::CUSTOM, Interval::END, "c", 1, t + 7ms, Status::SUCCESS, {}, node));
    }
    // Two nodes with six events each make 12, and the dropped ping is counted as well.
    EXPECT_EQ(handler.processedEvents(), 13u);
    handler.updateStats();

    PipelineEventAggregationConfig config;
    config.sequenceNum = 7;
    // The configuration names no nodes yet, which selects all of them: 3 and 5. The ping dropped
    // above leaves no trace in the state of node 3.
    auto [all, updated] = node::internal::makeOutputState(handler, config, 4, false, true);
    EXPECT_TRUE(updated);
    EXPECT_EQ(all->configSequenceNum, 7u);
    EXPECT_EQ(all->sequenceNum, 4);
    ASSERT_EQ(all->nodeStates.size(), 2u);
    EXPECT_TRUE(all->nodeStates.at(3).events.empty());
    EXPECT_EQ(all->nodeStates.at(3).inputStates.at("a").timing.durationStats.averageMicrosRecent, 1000u);

    NodeEventAggregationConfig only3;
    only3.nodeId = 3;
    // An empty list and an unset one mean different things. The empty list selects no inputs,
    // while outputs and the other timings are left unset and so come through in full.
    only3.inputs = std::vector<std::string>{};
    only3.events = true;
    config.nodes = {only3};
    auto [filtered, again] = node::internal::makeOutputState(handler, config, 5, true, true);
    EXPECT_FALSE(again);  // consumed by the first state
    ASSERT_EQ(filtered->nodeStates.size(), 1u);
    const auto& node3 = filtered->nodeStates.at(3);
    EXPECT_TRUE(node3.inputStates.empty());
    EXPECT_EQ(node3.outputStates.size(), 1u);
    EXPECT_EQ(node3.otherTimings.size(), 1u);
    ASSERT_EQ(node3.events.size(), 3u);  // oldest first
    EXPECT_EQ(node3.events[0].startEvent.source, "a");
    EXPECT_EQ(node3.events[2].startEvent.source, "c");

    // A name that the node does not have is passed over without an error, so one input remains.
    // The empty list of outputs now removes the one that came through before.
    config.nodes[0].inputs = std::vector<std::string>{"a", "missing"};
    config.nodes[0].outputs = std::vector<std::string>{};
    auto [named, ignored] = node::internal::makeOutputState(handler, config, 6, false, false);
    EXPECT_EQ(named->nodeStates.at(3).inputStates.size(), 1u);
    EXPECT_TRUE(named->nodeStates.at(3).outputStates.empty());
}

// The worker over several inputs: it takes what each holds, waits for more, and a stop ends its
// wait at once rather than after the statistics interval (an hour here: a worker that waited it
// out would hold the test until ctest gives up on it). A closed input ends it on its own.
// The aggregation node outside a pipeline, its reporting off as its run() switches it.
struct QuietAggregation : node::internal::PipelineEventAggregation {
    // The dispatcher is switched off in the constructor, before the test creates or uses any
    // input.
    QuietAggregation() { eventDispatcher->sendEvents = false; }
};

TEST(PipelineEventHandler, WorkerTakesEveryInputStopsAtOnceAndEndsOnAClosedInput) {
    auto node = std::make_shared<QuietAggregation>();
    // These pointers lead to inputs owned by the node, so the node is declared before the handler
    // and outlives it.
    std::vector<Node::Input*> inputs{&node->inputs["a"], &node->inputs["b"], &node->inputs["c"]};
    PipelineEventHandler handler(inputs, 100, 3'600'000, 16, nullptr);
    // Waits up to 30 s for the worker and returns the count it reached, so a failed comparison
    // shows how many events came through.
    const auto waitFor = [&](std::uint64_t count) {
        const auto deadline = Clock::now() + 30s;
        while (handler.processedEvents() < count && Clock::now() < deadline) std::this_thread::yield();
        return handler.processedEvents();
    };
    const auto t = Clock::now();
    handler.start();
    for (int i = 0; i < 3; ++i) {
        // Three rounds over three inputs give nine events. Each input carries events of its own
        // node id, 1 to 3, so the state later shows whether all the inputs were read.
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            const auto id = static_cast<std::int64_t>(n + 1);
            inputs[n]->send(std::make_shared<PipelineEvent>(ev(Type::CUSTOM, Interval::START, "c", i, t, Status::SUCCESS, {}, id)));
        }
    }
    EXPECT_EQ(waitFor(9), 9u);
    // A message of another kind is consumed and not counted; the worker keeps going.
    inputs[1]->send(std::make_shared<Buffer>());
    // Closes the start that was sent in the last round for node 3, the one pair this test
    // completes. It is the tenth event counted, as the plain Buffer is not.
    inputs[2]->send(std::make_shared<PipelineEvent>(ev(Type::CUSTOM, Interval::END, "c", 2, t + 1ms, Status::SUCCESS, {}, 3)));
    EXPECT_EQ(waitFor(10), 10u);
    handler.stop();
    // No stored failure means the worker ended normally and not through an exception.
    EXPECT_EQ(handler.workerFailure(), nullptr);

    auto state = std::make_shared<PipelineState>();
    handler.getState(state, true, false);
    EXPECT_EQ(state->nodeStates.size(), 3u);
    // Nodes 1 and 2 have open starts only, so they appear in the state, while the finished event
    // belongs to node 3.
    EXPECT_EQ(state->nodeStates.at(3).events.size(), 1u);

    // The same handler can be started again after a stop.
    handler.start();
    inputs[0]->close();
    handler.stop();  // joins a worker that has ended by itself
    // An input closed under the worker is a normal end and is not recorded as a failure.
    EXPECT_EQ(handler.workerFailure(), nullptr);
}

}  // namespace
