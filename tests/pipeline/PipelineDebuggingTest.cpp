// Pipeline debugging: the nodes and links the build adds, the switching off of every dispatcher
// when nothing aggregates, and the pipeline's state end to end against the emulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/ErrorText.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/PipelineStateApi.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/pipeline/node/host/PipelineStateMerge.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"

using namespace tavk;
using namespace std::chrono_literals;
using tavk::test::errorOf;
using node::PipelineStateMerge;
using node::internal::PipelineEventAggregation;

namespace {

// Host node that hands each buffer from in to out and wraps the two halves of its loop in block
// events, so every pass gives the pipeline something to report. Two of them linked in a row make
// the smallest graph in which both an input and an output side can be observed.
class Worker : public NodeCRTP<node::ThreadedHostNode, Worker> {
public:
    static constexpr const char* NAME = "Worker";
    Input in{*this, {"in", "", false, 4, {{DatatypeEnum::Buffer, true}}, true}};
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
    void run() override {
        while (mainLoop()) {
            std::shared_ptr<Buffer> message;
            {
                // The inner braces destroy this block as soon as the message is in hand, so the
                // input block does not run on into the output block below. That is also why
                // message is declared outside them.
                auto block = inputBlockEvent();
                message = in.get<Buffer>();
            }
            // Lives until the end of the pass and therefore spans the send.
            auto block = outputBlockEvent();
            out.send(message);
        }
    }
    // Lets the tests see whether the build left this node's dispatcher on, which cannot be read
    // from the graph alone.
    bool reporting() const { return eventDispatcher->isEnabled(); }
};

// Filters by dynamic cast, so nodes of a class derived from T match too. The result keeps the
// order of getAllNodes, which the trace test relies on when it takes the first and the last merge.
template <class T>
std::vector<std::shared_ptr<T>> nodesOf(const Pipeline& pipeline) {
    std::vector<std::shared_ptr<T>> found;
    for (const auto& node : pipeline.getAllNodes()) {
        if (auto typed = std::dynamic_pointer_cast<T>(node)) found.push_back(typed);
    }
    return found;
}

/// The inputs (group, name) that the event output of `nodeId` feeds.
std::vector<std::pair<Node::Id, std::string>> eventTargets(const Pipeline& pipeline, Node::Id nodeId) {
    // Only the output's name is compared, not its group. An empty result means that the node's
    // events go nowhere, which is what the tests expect of the debugging nodes themselves.
    std::vector<std::pair<Node::Id, std::string>> targets;
    for (const auto& c : pipeline.getConnections()) {
        if (c.outputId == nodeId && c.outputName == "pipelineEventOutput") targets.emplace_back(c.inputId, c.inputName);
    }
    return targets;
}

bool linked(const Pipeline& pipeline, Node::Id from, const std::string& output, Node::Id to, const std::string& input) {
    // Kept in a local so that begin and end belong to one container, even if getConnections
    // returns by value.
    const auto all = pipeline.getConnections();
    return std::any_of(all.begin(), all.end(), [&](const Node::Connection& c) {
        // Groups are left out of the comparison; node id and name on both ends decide.
        return c.outputId == from && c.outputName == output && c.inputId == to && c.inputName == input;
    });
}

// Shared environment for the tests that build and start whole pipelines.
class PipelineDebugging : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 means that a value already present in the environment is kept, so a
        // run can still override both settings from outside.
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    }
};

}  // namespace

// Checks the graph after the build first, then starts the same pipeline and asks it for a state,
// so a wrong link shows up as a graph failure before it shows up as a missing answer.
TEST_F(PipelineDebugging, HostOnlyPipelineGetsOneHostAggregationAndAStateMerge) {
    Pipeline pipeline;
    auto first = pipeline.create<Worker>();
    auto second = pipeline.create<Worker>();
    first->out.link(second->in);
    // Has to come before build, since the build is the step that adds the aggregation and the
    // merge.
    pipeline.enablePipelineDebugging(true);
    pipeline.build();

    const auto aggregations = nodesOf<PipelineEventAggregation>(pipeline);
    ASSERT_EQ(aggregations.size(), 1u);
    const auto& host = aggregations.front();
    EXPECT_TRUE(host->runOnHost());
    EXPECT_FALSE(host->properties.traceOutput);
    const auto merges = nodesOf<PipelineStateMerge>(pipeline);
    ASSERT_EQ(merges.size(), 1u);
    const auto& merge = merges.front();

    for (const auto& worker : {first, second}) {
        const auto targets = eventTargets(pipeline, worker->id);
        ASSERT_EQ(targets.size(), 1u);
        // The input name joins node name and id, so a worker with id 1 feeds "Worker - 1". The id
        // keeps two nodes of the same class on separate inputs.
        EXPECT_EQ(targets.front(), std::make_pair(host->id, "Worker - " + std::to_string(worker->id)));
        EXPECT_TRUE(worker->reporting());
    }
    // The debugging nodes do not report on themselves, which is why the host aggregation's id is
    // expected to be absent from the state further down.
    EXPECT_TRUE(eventTargets(pipeline, host->id).empty());
    EXPECT_TRUE(eventTargets(pipeline, merge->id).empty());
    // Together with the next check this closes the circle: the merge sends requests out, and the
    // aggregation's states come back to it.
    EXPECT_TRUE(linked(pipeline, host->id, "out", merge->id, "inputHost"));
    EXPECT_TRUE(linked(pipeline, merge->id, "outRequest", host->id, "request"));
    EXPECT_TRUE(pipeline.getPipelineStateOut());
    EXPECT_TRUE(pipeline.getPipelineStateRequest());

    // The merge does not wait for a device side: a query is answered by the host alone.
    pipeline.start();
    // One buffer is enough for both workers, because the first forwards it to the second over the
    // link.
    first->in.send(std::make_shared<Buffer>());
    auto api = pipeline.getPipelineState();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    PipelineState state;
    // The events may not have been taken in when the first query is answered, so the query is
    // repeated until both ids show up. After 30 seconds the loop ends and the expectations below
    // report which id is absent.
    while (std::chrono::steady_clock::now() < deadline) {
        state = api.nodes().summary();
        if (state.nodeStates.count(first->id) && state.nodeStates.count(second->id)) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(state.nodeStates.count(first->id), 1u);
    EXPECT_EQ(state.nodeStates.count(second->id), 1u);
    EXPECT_EQ(state.nodeStates.count(host->id), 0u);
    pipeline.stop();
}

// Covers both sides of the rule: no aggregation switches the dispatchers off, while one added by
// hand keeps them on although debugging was never enabled.
TEST_F(PipelineDebugging, WithoutAnAggregationEveryDispatcherIsOff) {
    Pipeline quiet;
    auto a = quiet.create<Worker>();
    auto b = quiet.create<Worker>();
    quiet.build();
    EXPECT_FALSE(a->reporting());
    EXPECT_FALSE(b->reporting());
    EXPECT_FALSE(quiet.getPipelineStateOut());

    Pipeline ownAggregation;
    auto c = ownAggregation.create<Worker>();
    auto aggregation = ownAggregation.create<PipelineEventAggregation>();
    aggregation->setRunOnHost(true);
    // The input name does not follow the name and id pattern of the build's own links; the
    // dispatcher stays on all the same.
    c->pipelineEventOutput.link(aggregation->inputs["mine"]);
    ownAggregation.build();
    EXPECT_TRUE(c->reporting());
    EXPECT_EQ(nodesOf<PipelineEventAggregation>(ownAggregation).size(), 1u);  // nothing added
}

// The source runs on the device and the worker on the host, so their link crosses sides and the
// build has to insert bridge nodes. The test follows the event output of each kind of node to the
// aggregation it should reach.
TEST_F(PipelineDebugging, DeviceNodesGetADeviceAggregationAndBridgesReportToBothSides) {
    emulator::EmulatedDevice emulated;
    Pipeline pipeline(std::make_shared<Device>(DeviceInfo(emulated.address())));
    auto source = pipeline.create<node::BenchmarkOut>();
    auto worker = pipeline.create<Worker>();
    source->out.link(worker->in);
    pipeline.enablePipelineDebugging(true);
    pipeline.build();

    std::shared_ptr<PipelineEventAggregation> host;
    std::shared_ptr<PipelineEventAggregation> device;
    for (const auto& aggregation : nodesOf<PipelineEventAggregation>(pipeline)) {
        (aggregation->runOnHost() ? host : device) = aggregation;
    }
    ASSERT_TRUE(host && device);
    const auto merge = nodesOf<PipelineStateMerge>(pipeline).front();
    EXPECT_EQ(eventTargets(pipeline, source->id),
              (std::vector<std::pair<Node::Id, std::string>>{{device->id, "BenchmarkOut - " + std::to_string(source->id)}}));
    EXPECT_EQ(eventTargets(pipeline, worker->id).front().first, host->id);
    EXPECT_TRUE(eventTargets(pipeline, device->id).empty());
    EXPECT_TRUE(eventTargets(pipeline, merge->id).empty());
    // Every bridge node reports to the aggregation of its own side.
    for (const auto& node : pipeline.getAllNodes()) {
        const std::string name = node->getName();
        // Bridge nodes are recognised by this part of their name; other nodes are skipped.
        if (name.find("Ziprail") == std::string::npos) continue;
        const auto targets = eventTargets(pipeline, node->id);
        // Must hold before front() is used below; a failure here leaves the test.
        ASSERT_EQ(targets.size(), 1u) << name;
        EXPECT_EQ(targets.front().first, node->runOnHost() ? host->id : device->id) << name;
    }
}

// The same two-device graph is built twice, once with debugging and once without, so the refusal
// can be put down to the debugging flag and not to the second device. Each round has its own
// emulated devices.
TEST_F(PipelineDebugging, TwoDevicesRefuseDebuggingAndBuildWithoutIt) {
    for (const bool debugging : {true, false}) {
        emulator::EmulatedDevice one;
        emulator::DeviceOptions secondDevice;
        secondDevice.profile.deviceId = "18443010C1E5A70F01";  // one pipeline takes one device per id
        emulator::EmulatedDevice two(secondDevice);
        Pipeline pipeline(std::make_shared<Device>(DeviceInfo(one.address())));
        pipeline.create<node::BenchmarkOut>();
        // The node is created for the second device and then added, whereas the one above is
        // created through the pipeline and its own device.
        pipeline.add(node::BenchmarkOut::create(std::make_shared<Device>(DeviceInfo(two.address()))));
        pipeline.enablePipelineDebugging(debugging);
        if (debugging) {
            EXPECT_EQ(errorOf([&] { pipeline.build(); }),
                      "Pipeline debugging is not supported for multi-device pipelines in this MVP");
            // The refusal comes before any aggregation was added to the graph.
            EXPECT_TRUE(nodesOf<PipelineEventAggregation>(pipeline).empty());
        } else {
            EXPECT_NO_THROW(pipeline.build());
        }
    }
}

// The variable is read once per process, so each case runs in a child of its own.
TEST_F(PipelineDebugging, VariableAddsTraceMergeAndTurnsDebuggingOn) {
    // In this style googletest runs the test binary again for the child, which starts as a fresh
    // process in which the variable has not been read yet.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto child = [] {
        // Set before the pipeline exists, and with overwriting on, so an inherited value cannot
        // change the case.
        setenv("TARVIK_PIPELINE_DEBUGGING", "1", 1);
        Pipeline pipeline;
        pipeline.create<Worker>();
        pipeline.build();
        const auto aggregations = nodesOf<PipelineEventAggregation>(pipeline);
        const auto merges = nodesOf<PipelineStateMerge>(pipeline);
        // The order of the terms matters: the size checks come first and && stops at the first
        // false one, so front() and back() are not reached on a list of the wrong length. The
        // first merge takes the plain output and the last one the trace output.
        const bool ok = pipeline.isPipelineDebuggingEnabled() && aggregations.size() == 1 &&
                        aggregations.front()->properties.traceOutput && merges.size() == 2 &&
                        linked(pipeline, aggregations.front()->id, "outTrace", merges.back()->id, "inputHost") &&
                        linked(pipeline, aggregations.front()->id, "out", merges.front()->id, "inputHost");
        // The exit code carries the result, because a failed expectation inside the child would
        // not be counted in the parent.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Goes around the query interface and uses the raw request and state queues, to show that one
// merged state can hold a device node and a host node together.
TEST_F(PipelineDebugging, DeviceAndHostStatesReachTheApplication) {
    emulator::EmulatedDevice emulated;
    Pipeline pipeline(std::make_shared<Device>(DeviceInfo(emulated.address())));
    auto source = pipeline.create<node::BenchmarkOut>();
    auto worker = pipeline.create<Worker>();
    source->out.link(worker->in);
    pipeline.enablePipelineDebugging(true);
    pipeline.start();

    // The host node's first events may reach its aggregation after the first answer: ask again.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::shared_ptr<PipelineState> state;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh request goes out on every pass. With a wait of 500 ms per pass, the 30 seconds
        // allow for about 60 of them.
        pipeline.getPipelineStateRequest()->send(std::make_shared<PipelineEventAggregationConfig>());
        bool timedOut = false;
        state = pipeline.getPipelineStateOut()->get<PipelineState>(500ms, timedOut);
        // The null check comes first because a wait that ran out may leave no state.
        if (state && state->nodeStates.count(source->id) && state->nodeStates.count(worker->id)) break;
    }
    // Judges the result of the last pass only; a state from an earlier pass has been overwritten
    // by then.
    ASSERT_TRUE(state) << "no pipeline state arrived";
    EXPECT_EQ(state->nodeStates.count(source->id), 1u);  // from the emulated device's aggregation
    EXPECT_EQ(state->nodeStates.count(worker->id), 1u);  // from the host's
    pipeline.stop();
}
