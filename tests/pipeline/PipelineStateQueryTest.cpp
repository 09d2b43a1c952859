// Pipeline-state queries end to end: a host aggregation fed by the test and the emulated
// device's aggregation, both answering a merge node, asked through the query interface.
// The emulated aggregation gives every device node it observes fixed durations (main loop
// 10000 us, output "out" 2000 us).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "pipeline/PipelineImpl.hpp"
#include "support/ErrorText.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/PipelineStateApi.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"

using namespace tavk;
using namespace tavk::test;
using namespace std::chrono_literals;
using node::PipelineStateMerge;
using node::internal::PipelineEventAggregation;
using Clock = std::chrono::steady_clock;

namespace {

// Makes one edge of an interval. A START and an END belong together through the same node id,
// type, source and sequence number, and the distance between their times is the measured duration.
std::shared_ptr<PipelineEvent> event(std::int64_t nodeId, PipelineEvent::Type type, PipelineEvent::Interval interval,
                                     const std::string& source, std::int64_t sequence, Clock::time_point time,
                                     std::optional<std::uint32_t> queueSize = std::nullopt) {
    auto e = std::make_shared<PipelineEvent>();
    e->nodeId = nodeId;
    e->type = type;
    e->interval = interval;
    e->source = source;
    e->sequenceNum = sequence;
    e->queueSize = queueSize;
    e->setTimestamp(time);
    return e;
}

// Wires by hand the graph that the build would otherwise add for debugging, so that the test can
// hold the host aggregation's input and inject events with known times. Everything is linked, and
// the first events are queued, before the pipeline starts.
class StateQueries : public testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load("qrnc2-poe");
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        pipeline = std::make_unique<Pipeline>(std::make_shared<Device>(DeviceInfo(emulated->address())));

        relay = pipeline->create<node::BenchmarkOut>();
        deviceAggregation = pipeline->create<PipelineEventAggregation>();
        // Named by node name and id, like the host input further down.
        relay->pipelineEventOutput.link(deviceAggregation->inputs["BenchmarkOut - 0"]);
        hostAggregation = pipeline->create<PipelineEventAggregation>();
        hostAggregation->setRunOnHost(true);
        merge = pipeline->create<PipelineStateMerge>();
        merge->build(true, true);
        hostId = merge->id;  // the host node the test reports for
        // Points into the aggregation's own input map, so it is usable only while hostAggregation
        // exists.
        hostEvents = &hostAggregation->inputs["PipelineStateMerge - " + std::to_string(hostId)];
        deviceAggregation->out.link(merge->inputDevice);
        hostAggregation->out.link(merge->inputHost);
        // One request fans out to both aggregations under the same number, which lets the merge
        // match the two answers.
        merge->outRequest.link(deviceAggregation->request);
        merge->outRequest.link(hostAggregation->request);
        auto stateOut = merge->out.createOutputQueue(1, false);
        auto request = merge->request.createInputQueue(16, false);
        // Installs the queues that getPipelineState works with. Debugging is not enabled on this
        // pipeline, so the build does not provide them.
        pipeline->impl()->setPipelineStateQueues(stateOut, request, nullptr, nullptr);

        // Both events take their times from one reading, so the interval is exactly 3 ms however
        // long the sends take. The tests later expect 3000 us from it, and the queue size 1 on the
        // END event as numQueued.
        const auto t = Clock::now();
        hostEvents->send(event(hostId, PipelineEvent::Type::INPUT, PipelineEvent::Interval::START, "request", 1, t - 3ms));
        hostEvents->send(event(hostId, PipelineEvent::Type::INPUT, PipelineEvent::Interval::END, "request", 1, t, 1));
        pipeline->start();
    }
    // The pipeline goes before the emulated device it is connected to.
    void TearDown() override {
        pipeline->stop();
        pipeline.reset();
        emulated.reset();
    }

    /// Queries until the host aggregation has taken in the test's events and timed them (its
    /// statistics are recomputed once a second).
    PipelineState detailedWithHost(PipelineStateApi& api) {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            // Each pass is a request of its own and uses up one configuration number, so callers
            // can rely only on a lower bound for it.
            auto state = api.nodes().detailed();
            const auto host = state.nodeStates.find(hostId);
            // Looks entries up with find and count before at(), so a state that is still
            // incomplete leads to another try and not to an exception. An average of zero means
            // that the statistics have not been computed yet.
            if (host != state.nodeStates.end() && host->second.inputStates.count("request") != 0 &&
                host->second.inputStates.at("request").timing.durationStats.averageMicrosRecent != 0) {
                return state;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Marks the test as failed without leaving it; the caller receives an empty state.
        ADD_FAILURE() << "the host node's state never arrived";
        return {};
    }

    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<node::BenchmarkOut> relay;
    std::shared_ptr<PipelineEventAggregation> deviceAggregation;
    std::shared_ptr<PipelineEventAggregation> hostAggregation;
    std::shared_ptr<PipelineStateMerge> merge;
    Node::Input* hostEvents = nullptr;
    // Stays -1 until SetUp has created the merge node.
    std::int64_t hostId = -1;
};

// Follows one host node and one device node through a summary, a detailed state and a second
// summary, comparing them with the durations fed in or fixed by the emulation.
TEST_F(StateQueries, MergesDeviceAndHostStatesForEachRequest) {
    auto api = pipeline->getPipelineState();
    const auto first = api.nodes().summary();
    EXPECT_EQ(first.configSequenceNum, 1u);
    const auto state = detailedWithHost(api);
    // The summary above used number 1, so the first detailed query has number 2, and more if it
    // had to be repeated.
    EXPECT_GE(state.configSequenceNum, 2u);

    const auto& device = state.nodeStates.at(relay->id);
    EXPECT_EQ(device.mainLoopTiming.durationStats.averageMicrosRecent, 10000u);
    EXPECT_EQ(device.outputStates.at("out").timing.durationStats.averageMicrosRecent, 2000u);
    EXPECT_EQ(device.state, NodeState::State::PROCESSING);
    const auto& host = state.nodeStates.at(hostId);
    EXPECT_EQ(host.inputStates.at("request").numQueued, 1u);
    EXPECT_EQ(host.inputStates.at("request").timing.durationStats.averageMicrosRecent, 3000u);

    const auto summary = api.nodes().summary();
    // One query, one number: if the detailed state carried 4, this summary carries 5.
    EXPECT_EQ(summary.configSequenceNum, state.configSequenceNum + 1);
    // A summary leaves out the per-input, per-output and other timings, but keeps the main loop
    // timing checked below.
    for (const auto& [id, node] : summary.nodeStates) {
        EXPECT_TRUE(node.inputStates.empty() && node.outputStates.empty() && node.otherTimings.empty()) << id;
    }
    EXPECT_EQ(summary.nodeStates.at(relay->id).mainLoopTiming.durationStats.averageMicrosRecent, 10000u);
}

// Shows how the lookups treat names that do not exist: asking for one name throws, asking for a
// list does not.
TEST_F(StateQueries, NodeQueriesSelectOneEntry) {
    auto api = pipeline->getPipelineState();
    auto device = api.node(relay->id);
    EXPECT_EQ(device.outputs("out").timing.durationStats.maxMicrosRecent, 2000u);
    EXPECT_EQ(errorOf([&] { device.outputs("missing"); }), "Output name missing not found in NodeState for node ID " +
                                                                 std::to_string(relay->id));
    // The list form returns an entry for the unknown name, filled with defaults, hence the frame
    // rate of 0.
    const auto listed = device.outputs(std::vector<std::string>{"missing"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at("missing").timing.fps, 0.0f);
    EXPECT_EQ(errorOf([&] { device.inputs("in"); }),
              "Input name in not found in NodeState for node ID " + std::to_string(relay->id));
    EXPECT_EQ(errorOf([&] { device.otherTimings("x"); }),
              "Stat name x not found in NodeState for node ID " + std::to_string(relay->id));
    const auto events = device.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().startEvent.nodeId, relay->id);
    // An unknown node id is an error too, with a message of its own that names the id.
    EXPECT_EQ(errorOf([&] { api.node(12345).events(); }), "Node ID 12345 not found in PipelineState");

    // A node the reply carries but the API did not ask for still gets an entry.
    emulated->firmware().setSetting("eventAggregationFault", {{"duplicateNodeId", 777}});
    const auto inputs = api.nodes({relay->id}).inputs();
    EXPECT_EQ(inputs.count(relay->id), 1u);
    EXPECT_EQ(inputs.count(777), 1u);
}

// Runs two kinds of query side by side whose answers differ visibly, so an answer delivered to the
// wrong caller can be recognised by its content.
TEST_F(StateQueries, ConcurrentQueriesEachGetTheirOwnAnswer) {
    auto api = pipeline->getPipelineState();
    // A stale answer before every real one must not be taken for it either.
    emulated->firmware().setSetting("eventAggregationFault", {{"staleAnswer", true}});
    // Atomic because both threads count into it.
    std::atomic<int> wrong{0};
    auto summaries = std::async(std::launch::async, [&] {
        for (int i = 0; i < 8; ++i) {
            const auto state = api.nodes().summary();
            // Output states in a summary mean that the reply to a detailed query was taken for it;
            // the other thread checks the reverse.
            if (!state.nodeStates.at(relay->id).outputStates.empty()) ++wrong;
        }
    });
    auto details = std::async(std::launch::async, [&] {
        for (int i = 0; i < 8; ++i) {
            const auto state = api.nodes().detailed();
            if (state.nodeStates.at(relay->id).outputStates.count("out") == 0) ++wrong;
        }
    });
    // get() waits for the thread and rethrows what a query threw, so a timeout fails the test and
    // the counter is read only after both are done.
    summaries.get();
    details.get();
    EXPECT_EQ(wrong, 0);
}

TEST_F(StateQueries, SilentDeviceAggregationTimesOut) {
    auto api = pipeline->getPipelineState();
    // Shows that the path works before the device falls silent, so the later timeout has a single
    // cause.
    ASSERT_NO_THROW(api.nodes().summary());
    emulated->firmware().setSetting("eventAggregationFault", {{"noAnswer", true}});
    // Shortened to keep the test quick; the value reappears in the expected message.
    api.setTimeout(1500ms);
    // The text and the exception type are checked by separate queries, so the test waits through
    // the timeout twice, about 3 seconds.
    EXPECT_EQ(errorOf([&] { api.nodes().summary(); }),
              "No pipeline state answered the request within 1500 ms (is every event aggregation node answering?)");    EXPECT_THROW(api.nodes().summary(), PipelineStateTimeout);
}

// A single asynchronous request is answered again and again, so the states collected here share
// configuration number 1.
TEST_F(StateQueries, PeriodicStatesReachAnAsynchronousCallback) {
    auto api = pipeline->getPipelineState();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::uint32_t> configs;
    api.stateAsync([&](const PipelineState& state) {
        // The list is shared between the callback and the test body, which holds the same mutex
        // when it reads it.
        std::lock_guard<std::mutex> lock(mutex);
        configs.push_back(state.configSequenceNum);
        arrived.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting releases the mutex, which lets the callback add its entries. The predicate covers
    // states that arrived before the wait began as well as spurious wakeups.
    ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return configs.size() >= 3; }));
    // The lock is held again here, so the list does not change during the loop.
    for (const auto config : configs) EXPECT_EQ(config, 1u);
}

// Neither debugging nor hand-installed queues are present, so asking for the state interface fails
// at once instead of running into a timeout.
TEST(PipelineStateAccess, WithoutAMergeNodeDebuggingIsOff) {
    Pipeline pipeline(false);
    EXPECT_EQ(errorOf([&] { pipeline.getPipelineState(); }), "Pipeline debugging disabled. Cannot get pipeline state.");
}

}  // namespace
