// The state-merge node on its own: request numbering, stale answers, the merged timestamp and
// sequence number, the host-only copy and duplicate node ids. States are fed straight into its
// inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/ErrorText.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PipelineEventAggregationConfig.hpp"
#include "tavk/pipeline/datatype/PipelineState.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"

using namespace tavk;
using namespace tavk::test;
using namespace std::chrono_literals;
using node::PipelineStateMerge;
using Clock = std::chrono::steady_clock;

namespace {

// Builds an answer as an aggregation would send it. The ids become map keys, so a repeated id
// gives one entry. The default timestamp is evaluated anew at each call, not once for the file.
std::shared_ptr<PipelineState> stateOf(std::vector<std::int64_t> ids, std::uint32_t configSequence,
                                       Clock::time_point ts = Clock::now(), std::int64_t sequence = 0) {
    auto state = std::make_shared<PipelineState>();
    for (const auto id : ids) state->nodeStates[id].state = NodeState::State::PROCESSING;
    state->configSequenceNum = configSequence;
    state->setTimestamp(ts);
    state->sequenceNum = sequence;
    return state;
}

// Without an argument the repeat interval stays unset and the request asks for a single answer;
// request(1) asks for repetition instead.
std::shared_ptr<PipelineEventAggregationConfig> request(std::optional<std::uint32_t> repeat = std::nullopt) {
    auto r = std::make_shared<PipelineEventAggregationConfig>();
    r->sequenceNum = 99;  // replaced by the merge node's own number
    r->repeatIntervalSeconds = repeat;
    return r;
}

// Turns a timeout into a null pointer, so callers can stop with ASSERT_TRUE before they touch the
// message.
template <class T>
std::shared_ptr<T> next(const std::shared_ptr<MessageQueue>& queue, std::chrono::milliseconds limit = 10s) {
    bool timedOut = false;
    auto message = queue->get<T>(limit, timedOut);
    return timedOut ? nullptr : message;
}

// Puts the test in the place of the aggregations: it reads what the merge forwards and feeds
// answers into the merge's inputs by hand. Each test calls build itself, because the two flags say
// which sides, device and host, are to be expected.
class Merge : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        merge = pipeline.create<PipelineStateMerge>();
        // Waiting on this queue tells a test that its request has been numbered and sent on, so
        // answers fed afterwards meet a merge that expects them.
        forwarded = merge->outRequest.createOutputQueue(16, false);
        merged = merge->out.createOutputQueue(16, false);
    }
    void TearDown() override {
        // Stopping only asks for the end; wait then holds until the pipeline has finished, before
        // the members are destroyed. This also runs after a failed assertion.
        pipeline.stop();
        pipeline.wait();
    }

    // Declared first and therefore destroyed last, after the node pointer and the queues below.
    Pipeline pipeline{false};
    std::shared_ptr<PipelineStateMerge> merge;
    std::shared_ptr<MessageQueue> forwarded;
    std::shared_ptr<MessageQueue> merged;
};

// Two full rounds show two separate counters: forwarded requests count from 1, merged states from
// 0. So request 2 is answered by a merged state with sequence number 1 and configuration number 2.
TEST_F(Merge, NumbersRequestsAndMergesTheAnswersToThem) {
    merge->build(true, true);
    pipeline.start();
    // One second older than the device's timestamp, so the two candidates for the merged timestamp
    // can be told apart.
    const auto early = Clock::now() - 1s;
    merge->request.send(request());
    const auto first = next<PipelineEventAggregationConfig>(forwarded);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequenceNum, 1);
    // An answer to an older request is passed over while a new one has just gone out.
    merge->inputDevice.send(stateOf({10}, 0));
    merge->inputDevice.send(stateOf({10}, 1, Clock::now()));
    // The 7 must not show in the result: with both sides present the merge uses its own counter,
    // which gives 0 for the first state.
    merge->inputHost.send(stateOf({20}, 1, early, 7));
    const auto one = next<PipelineState>(merged);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->nodeStates.size(), 2u);
    EXPECT_EQ(one->configSequenceNum, 1u);
    EXPECT_EQ(one->sequenceNum, 0);
    EXPECT_EQ(one->getTimestamp(), early) << "the earlier of the two timestamps";

    merge->request.send(request());
    const auto second = next<PipelineEventAggregationConfig>(forwarded);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequenceNum, 2);
    merge->inputDevice.send(stateOf({10}, 2));
    merge->inputHost.send(stateOf({20}, 2));
    const auto two = next<PipelineState>(merged);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->sequenceNum, 1);
    EXPECT_EQ(two->configSequenceNum, 2u);
}

// Only the device side is expected here, so each device state yields a merged one without a host
// state.
TEST_F(Merge, InRepeatingModeAnAnswerToAnOlderRequestIsUsed) {
    merge->build(true, false);
    pipeline.start();
    merge->request.send(request(1));
    ASSERT_TRUE(next<PipelineEventAggregationConfig>(forwarded));
    // Answers the request that was just forwarded, which ends the pass in which older answers are
    // dropped.
    merge->inputDevice.send(stateOf({10}, 1));
    ASSERT_TRUE(next<PipelineState>(merged));
    // No request went out in this pass, so nothing is passed over.
    merge->inputDevice.send(stateOf({10, 11}, 0));
    const auto periodic = next<PipelineState>(merged);
    ASSERT_TRUE(periodic);
    EXPECT_EQ(periodic->configSequenceNum, 0u);
    EXPECT_EQ(periodic->nodeStates.size(), 2u);
}

// With a single side there is nothing to merge, so the host's own sequence number 42 and its
// timestamp survive, unlike the 7 in the two-sided case.
TEST_F(Merge, HostOnlyStatesAreCopiedWhole) {
    merge->build(false, true);
    pipeline.start();
    merge->request.send(request());
    ASSERT_TRUE(next<PipelineEventAggregationConfig>(forwarded));
    const auto ts = Clock::now() - 3s;
    const auto host = stateOf({4, 5}, 1, ts, 42);
    merge->inputHost.send(host);
    const auto copy = next<PipelineState>(merged);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sequenceNum, 42);
    EXPECT_EQ(copy->getTimestamp(), ts);
    EXPECT_EQ(copy->configSequenceNum, 1u);
    EXPECT_EQ(copy->nodeStates.size(), 2u);
}

// Node ids are unique across both sides, so id 3 in both answers is an error that ends the run
// instead of one entry silently replacing the other.
TEST_F(Merge, ANodeOnBothSidesStopsThePipeline) {
    merge->build(true, true);
    pipeline.start();
    merge->request.send(request());
    ASSERT_TRUE(next<PipelineEventAggregationConfig>(forwarded));
    merge->inputDevice.send(stateOf({3}, 1));
    merge->inputHost.send(stateOf({3}, 1));
    // The failure happens while the pipeline runs on its own, so the test polls for it, with 20
    // seconds as the upper limit.
    const auto deadline = Clock::now() + 20s;
    while (pipeline.isRunning() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(pipeline.isRunning());
}

// Exercises the merge function directly, without a pipeline or queues.
TEST(MergeStates, DuplicateIdThrowsAndKeepsWhatCameBefore) {
    auto target = stateOf({1}, 5);
    auto source = std::make_shared<PipelineState>();
    // Indexing alone inserts a default entry for node 7.
    source->nodeStates[7];
    EXPECT_EQ(errorOf([&] { node::mergeStates(target, stateOf({1}, 6)); }),
              "PipelineStateMerge: Duplicate node state for nodeId 1");
    node::mergeStates(target, source);
    // Nodes 1 and 7: the failed merge before it added nothing and did not spoil the target for the
    // next one.
    EXPECT_EQ(target->nodeStates.size(), 2u);
    // The target keeps its own number; merging takes over node states only.
    EXPECT_EQ(target->configSequenceNum, 5u);
    EXPECT_EQ(errorOf([&] { node::mergeStates(target, source); }),
              "PipelineStateMerge: Duplicate node state for nodeId 7");

    // Lives on the stack with no shared_ptr owning it, so build cannot obtain a shared pointer to
    // the node and throws.
    PipelineStateMerge unowned;
    EXPECT_THROW(unowned.build(true, true), std::bad_weak_ptr);
}

}  // namespace
