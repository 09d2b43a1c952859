// The event-aggregation node on the host: answers to configurations, periodic and trace
// states, filters, and refusal of empty rings. Tests feed events straight into its inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using node::internal::PipelineEventAggregation;
using Clock = std::chrono::steady_clock;

namespace {

// The time is a parameter so that a test can fix the distance between a START and its END. The
// queue size is not set here; a caller that needs one sets it on the returned event, as feed does.
std::shared_ptr<PipelineEvent> event(std::int64_t nodeId, PipelineEvent::Type type, PipelineEvent::Interval interval,
                                     const std::string& source, std::int64_t sequence, Clock::time_point time) {
    auto e = std::make_shared<PipelineEvent>();
    e->nodeId = nodeId;
    e->type = type;
    e->interval = interval;
    e->source = source;
    e->sequenceNum = sequence;
    e->setTimestamp(time);
    return e;
}

// With the defaults there is no repeat interval and no node entry, which asks for a single answer
// covering every node seen so far. The polling in askUntil depends on this. The repeat interval
// counts in whole seconds.
std::shared_ptr<PipelineEventAggregationConfig> config(std::int64_t sequence,
                                                       std::optional<std::uint32_t> repeat = std::nullopt,
                                                       std::vector<NodeEventAggregationConfig> nodes = {}) {
    auto c = std::make_shared<PipelineEventAggregationConfig>();
    c->sequenceNum = sequence;
    c->repeatIntervalSeconds = repeat;
    c->nodes = std::move(nodes);
    return c;
}

class AggregationNode : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value the environment already has; only an unset variable
        // becomes "0".
        setenv("TARVIK_TELEMETRY", "0", 0);
        aggregation = pipeline.create<PipelineEventAggregation>();
        aggregation->setRunOnHost(true);
        // Entries exist before the start: the worker reads the inputs present then.
        first = &aggregation->inputs["Source - 1"];
        second = &aggregation->inputs["Other - 2"];
        // Both queues exist before a test calls start, so even the first state sent can be
        // received and counted.
        out = aggregation->out.createOutputQueue(16, false);
        trace = aggregation->outTrace.createOutputQueue(16, false);
    }
    void TearDown() override {
        // stop comes first because wait blocks for as long as the node runs. gtest also calls
        // TearDown when an ASSERT has left the test body early, so the worker is ended on that
        // path too.
        pipeline.stop();
        pipeline.wait();
    }

    /// One OUTPUT send of 3 ms and one INPUT read of 1 ms with queue size 2 for `nodeId`.
    void feed(Node::Input& input, std::int64_t nodeId, std::int64_t sequence) {
        // One clock reading serves all four events, so the distances are exact however long the
        // sends take: OUTPUT runs from t - 5 ms to t - 2 ms, which is the 3000 us checked later,
        // and INPUT from t - 2 ms to t - 1 ms. The output also starts earlier, which fixes its
        // place in an oldest-first list.
        const auto t = Clock::now();
        input.send(event(nodeId, PipelineEvent::Type::OUTPUT, PipelineEvent::Interval::START, "out", sequence, t - 5ms));
        input.send(event(nodeId, PipelineEvent::Type::OUTPUT, PipelineEvent::Interval::END, "out", sequence, t - 2ms));
        input.send(event(nodeId, PipelineEvent::Type::INPUT, PipelineEvent::Interval::START, "in", sequence, t - 2ms));
        auto end = event(nodeId, PipelineEvent::Type::INPUT, PipelineEvent::Interval::END, "in", sequence, t - 1ms);
        // The size sits on the event sent last. A state that shows 2 queued therefore tells that
        // the three events before it on this input went in as well.
        end->queueSize = 2;
        input.send(end);
    }

    // A timeout becomes null, so tests can assert an arrival as well as silence. The limit costs
    // its full length only when nothing comes: a check for silence with 300 ms takes 300 ms, while
    // an expected state returns as soon as it is there.
    std::shared_ptr<PipelineState> next(const std::shared_ptr<MessageQueue>& queue, std::chrono::milliseconds limit = 10s) {
        bool timedOut = false;
        auto state = queue->get<PipelineState>(limit, timedOut);
        return timedOut ? nullptr : state;
    }

    /// Asks until an answered state satisfies `done`; null after 20 s or a missing answer.
    template <class Done>
    std::shared_ptr<PipelineState> askUntil(Done done, std::int64_t& sequence) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            // The number is raised before use and kept through the reference: a caller starting at
            // 10 first asks with 11 and can go on counting afterwards. One answer is read for each
            // question, so without a repeating configuration no old answer is left in the queue
            // for the caller's next read.
            aggregation->request.send(config(++sequence));
            auto state = next(out);
            // A missing answer ends the polling at once. The deadline is checked only between
            // questions, so a last question asked just before 20 s can still wait its own 10 s.
            if (!state) return nullptr;
            if (done(*state)) return state;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    }

    /// Asks until a state holds every one of `ids` (the worker takes events in on its own time, so a
    /// node can show up before its input read does: `untilInputRead` waits for that too).
    std::shared_ptr<PipelineState> askUntilSeen(std::vector<std::int64_t> ids, std::int64_t& sequence,
                                                bool untilInputRead = false) {
        // The captures by reference hold because askUntil calls the lambda only before it returns.
        // With an empty id list the first answer would already do.
        return askUntil([&](const PipelineState& state) {
            bool all = true;
            for (const auto id : ids) {
                const auto node = state.nodeStates.find(id);
                if (node == state.nodeStates.end()) {
                    all = false;
                } else if (untilInputRead) {
                    // The feed's last event taken in: its input read with queue size 2.
                    const auto in = node->second.inputStates.find("in");
                    all = all && in != node->second.inputStates.end() && in->second.numQueued == 2;
                }
            }
            return all;
        }, sequence);
    }

    Pipeline pipeline{false};
    std::shared_ptr<PipelineEventAggregation> aggregation;
    // These point into the inputs of the aggregation node and own nothing, so they may be used
    // only while that node lives.
    Node::Input* first = nullptr;
    Node::Input* second = nullptr;
    std::shared_ptr<MessageQueue> out;
    std::shared_ptr<MessageQueue> trace;
};

TEST_F(AggregationNode, AnswersEachConfigurationOnceAndFiltersNodes) {
    pipeline.start();
    aggregation->request.send(config(5));
    auto empty = next(out);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->configSequenceNum, 5u);
    EXPECT_TRUE(empty->nodeStates.empty());
    aggregation->request.send(config(6));
    auto second6 = next(out);
    ASSERT_TRUE(second6);
    EXPECT_EQ(second6->configSequenceNum, 6u);
    // States carry their own running number, which grows by one per answer here, next to the
    // echoed number of the configuration that asked.
    EXPECT_EQ(second6->sequenceNum, empty->sequenceNum + 1);
    EXPECT_FALSE(next(out, 300ms)) << "a configuration without a repeat interval is answered once";

    feed(*first, 1, 1);
    feed(*second, 2, 1);
    std::int64_t sequence = 10;
    // Both input reads must be in before the filters are tried; otherwise the counts of two events
    // per node below could be read too early.
    const auto both = askUntilSeen({1, 2}, sequence, true);
    ASSERT_TRUE(both) << "both feeds taken in, each input read with queue size 2";

    NodeEventAggregationConfig only1;
    only1.nodeId = 1;
    // An empty list lets no input through, while the outputs, which this entry does not mention,
    // still come: the answer has "out" but no input state.
    only1.inputs = std::vector<std::string>{};
    aggregation->request.send(config(40, std::nullopt, {only1}));
    const auto filtered = next(out);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->configSequenceNum, 40u);
    ASSERT_EQ(filtered->nodeStates.size(), 1u);
    EXPECT_TRUE(filtered->nodeStates.at(1).inputStates.empty());
    EXPECT_EQ(filtered->nodeStates.at(1).outputStates.count("out"), 1u);
    EXPECT_TRUE(filtered->nodeStates.at(1).events.empty());

    // Events asked by one entry come with every node, oldest first.
    NodeEventAggregationConfig withEvents;
    withEvents.nodeId = 2;
    withEvents.events = true;
    // Node 1 has an entry that does not ask for events, and is still expected to come with them
    // because the entry for node 2 does.
    aggregation->request.send(config(41, std::nullopt, {withEvents, only1}));
    const auto events = next(out);
    ASSERT_TRUE(events);
    for (const std::int64_t id : {1, 2}) {
        const auto& list = events->nodeStates.at(id).events;
        // Four fed events give two list entries, since a START and its END are joined into one
        // with a duration: t - 5 ms to t - 2 ms becomes 3000 us.
        ASSERT_EQ(list.size(), 2u) << id;
        EXPECT_EQ(list[0].startEvent.source, "out");
        EXPECT_EQ(list[0].durationUs, 3000u);
        EXPECT_EQ(list[1].startEvent.source, "in");
    }
}

TEST_F(AggregationNode, RepeatsEveryPeriodOnlyOnceSomethingWasSeen) {
    pipeline.start();
    // Taken before the send, so the distance to a later state covers the whole wait and is never
    // measured too short by a slow send.
    const auto asked = Clock::now();
    aggregation->request.send(config(1, 2));
    ASSERT_TRUE(next(out)) << "a repeating configuration is answered at once";
    // The limit of 3 s is longer than the 2 s period, so at least one periodic pass falls into the
    // silence.
    EXPECT_FALSE(next(out, 3s)) << "no periodic state before any event";

    feed(*first, 1, 1);
    const auto periodic = next(out);
    ASSERT_TRUE(periodic);
    EXPECT_EQ(periodic->configSequenceNum, 1u);
    EXPECT_EQ(periodic->nodeStates.count(1), 1u);
    const auto after = next(out);
    ASSERT_TRUE(after);
    // Each periodic state waits out the period after the one before it.
    EXPECT_GE(after->getTimestamp() - periodic->getTimestamp(), 1900ms);
    EXPECT_GE(periodic->getTimestamp() - asked, 1900ms);
}

TEST_F(AggregationNode, DroppedPeriodicStatesLeaveGapsInTheNumbers) {
    aggregation->properties.statsUpdateIntervalMs = 3000;
    pipeline.start();
    feed(*first, 1, 1);
    std::int64_t sequence = 0;
    // Until the worker has computed the feed's first statistics: computed after the answer, they
    // would be new to the first periodic pass.
    const auto computed = askUntil([](const PipelineState& state) {
        const auto node = state.nodeStates.find(1);
        if (node == state.nodeStates.end()) return false;
        const auto sent = node->second.outputStates.find("out");
        // The fed output lasted 3 ms, so a maximum above zero means its statistics have been
        // computed; an entry for "out" alone does not show that.
        return sent != node->second.outputStates.end() && sent->second.timing.durationStats.maxMicros > 0;
    }, sequence);
    ASSERT_TRUE(computed);
    // Statistics are recomputed every 3 s, the period is 1 s: the passes between find nothing
    // new, drop their state and use up its number.
    aggregation->request.send(config(++sequence, 1));
    const auto answer = next(out);
    ASSERT_TRUE(answer);
    const auto periodic = next(out);
    ASSERT_TRUE(periodic);
    // If the answer has number n, a periodic state right behind it would have n + 1. A larger
    // number means that at least one pass in between used up a number without sending.
    EXPECT_GT(periodic->sequenceNum, answer->sequenceNum + 1);
}

TEST_F(AggregationNode, TraceOutputTakesTheFirstRepeatingConfiguration) {
    aggregation->setTraceOutput(true);
    pipeline.start();
    NodeEventAggregationConfig withEvents;
    withEvents.nodeId = 1;
    withEvents.events = true;
    // Events go in before the configuration, because periodic states start only once something was
    // seen.
    feed(*first, 1, 1);
    aggregation->request.send(config(1, 1, {withEvents}));
    const auto t0 = next(trace);
    const auto t1 = next(trace);
    ASSERT_TRUE(t0 && t1);
    // The trace output counts its own states from 0, without a gap between the first two.
    EXPECT_EQ(t0->sequenceNum, 0);
    EXPECT_EQ(t1->sequenceNum, 1);
    EXPECT_EQ(t1->configSequenceNum, 1u);
    // The configuration asks for events of node 1, yet trace states must come without them.
    for (const auto& [id, state] : t1->nodeStates) EXPECT_TRUE(state.events.empty());
    EXPECT_FALSE(next(out, 300ms)) << "the trace configuration gets no answer on out";
    // The trace took only the first repeating configuration; this one has no repeat interval and
    // is answered on out as usual.
    aggregation->request.send(config(2));
    const auto answer = next(out);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->configSequenceNum, 2u);
}

TEST_F(AggregationNode, ABlockPingIsDroppedAndTheWorkerGoesOn) {
    pipeline.start();
    // Interval NONE has neither a start nor an end to pair with. It is the only event node 1 ever
    // sends.
    first->send(event(1, PipelineEvent::Type::INPUT_BLOCK, PipelineEvent::Interval::NONE, "getInputs", 1, Clock::now()));
    feed(*second, 2, 1);
    std::int64_t sequence = 0;
    // Node 1 must be listed although its one event gave no timing. The wait for input reads stays
    // off, since node 1 has no "in" read and the polling would run into its deadline.
    EXPECT_TRUE(askUntilSeen({1, 2}, sequence));
    EXPECT_TRUE(pipeline.isRunning());
}

TEST(AggregationNodeSettings, EmptyRingsStopThePipelineWithAClearError) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    Pipeline pipeline(false);
    auto aggregation = pipeline.create<PipelineEventAggregation>();
    aggregation->setRunOnHost(true);
    aggregation->properties.eventWaitWindow = 0;
    // The zero must get through start(), which stands outside the try block; the refusal is
    // expected from wait(), in the thread that calls it.
    pipeline.start();
    try {
        pipeline.wait();
        FAIL() << "the pipeline ran with an empty ring";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Pipeline event aggregation: eventWaitWindow must be at least 1");
    }
}

}  // namespace
