// The event dispatcher of a node: numbering, pairing and switching off, checked on the events
// that leave its output.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

#include "support/ErrorText.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"
#include "tavk/utility/PipelineEventDispatcher.hpp"

using namespace tavk;
using tavk::test::errorOf;
using utility::PipelineEventDispatcher;
using Type = PipelineEvent::Type;
using Interval = PipelineEvent::Interval;
using Status = PipelineEvent::Status;

namespace {

class Reporter : public NodeCRTP<node::ThreadedHostNode, Reporter> {
public:
    static constexpr const char* NAME = "Reporter";
    Input in{*this, {"in", "", false, 1000, {{DatatypeEnum::Buffer, true}}, true}};
    void run() override {}
};

class Sink : public NodeCRTP<node::ThreadedHostNode, Sink> {
public:
    static constexpr const char* NAME = "Sink";
    Input events{*this, {"events", "", false, 100000, {{DatatypeEnum::PipelineEvent, false}}, true}};
    void run() override {}
};

struct Seen {
    Interval interval;
    Type type;
    std::string source;
    std::int64_t sequenceNum;
    std::optional<std::uint32_t> queueSize;
    Status status;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << static_cast<int>(s.interval) << " " << utility::typeToString(s.type) << "#" << s.source << " seq "
              << s.sequenceNum << " size " << (s.queueSize ? std::to_string(*s.queueSize) : "-") << " status "
              << static_cast<int>(s.status);
}

class Dispatcher : public testing::Test {
protected:
    Dispatcher() {
        reporter = pipeline.create<Reporter>();
        sink = pipeline.create<Sink>();
        reporter->pipelineEventOutput.link(sink->events);
        dispatcher = std::make_unique<PipelineEventDispatcher>(reporter->id, &reporter->pipelineEventOutput);
    }

    std::vector<Seen> drain() {
        std::vector<Seen> seen;
        while (const auto e = sink->events.tryGet<PipelineEvent>()) {
            EXPECT_EQ(e->nodeId, reporter->id);
            EXPECT_EQ(e->getTimestamp(), e->getTimestampDevice());
            EXPECT_TRUE(e->getTimestampSystem().has_value());
            seen.push_back({e->interval, e->type, e->source, e->sequenceNum, e->queueSize, e->status});
        }
        return seen;
    }

    Pipeline pipeline;
    std::shared_ptr<Reporter> reporter;
    std::shared_ptr<Sink> sink;
    std::unique_ptr<PipelineEventDispatcher> dispatcher;
};

}  // namespace

TEST_F(Dispatcher, StartsEndsAndPingsFollowTheirKeys) {
    auto& d = *dispatcher;
    EXPECT_EQ(errorOf([&] { d.endCustomEvent("work"); }), "Event with name work has not been started");
    EXPECT_EQ(errorOf([&] { d.endCustomEvent("work"); }), "Event with name work has not been started");

    d.startCustomEvent("work");
    d.startCustomEvent("work");
    d.endCustomEvent("work");
    d.pingCustomEvent("work");
    d.pingCustomEvent("work");
    d.startCustomEvent("work");
    EXPECT_EQ(errorOf([&] { d.pingCustomEvent("work"); }), "Event with name work is already ongoing");
    d.endCustomEvent("work");

    d.startInputEvent("in", 3);
    d.endInputEvent("in", 5);
    d.pingEvent(Type::INPUT, "in");
    d.pingInputEvent("in", Status::BLOCKED, 9);
    d.pingInputEvent("in", Status::SUCCESS, 10);
    d.pingMainLoopEvent();

    const std::vector<Seen> expected{
        {Interval::START, Type::CUSTOM, "work", 1, {}, Status::SUCCESS},
        {Interval::START, Type::CUSTOM, "work", 2, {}, Status::SUCCESS},
        {Interval::END, Type::CUSTOM, "work", 2, {}, Status::SUCCESS},
        {Interval::NONE, Type::CUSTOM, "work", 3, {}, Status::SUCCESS},
        {Interval::NONE, Type::CUSTOM, "work", 4, {}, Status::SUCCESS},
        {Interval::START, Type::CUSTOM, "work", 5, {}, Status::SUCCESS},
        {Interval::END, Type::CUSTOM, "work", 5, {}, Status::SUCCESS},
        {Interval::START, Type::INPUT, "in", 1, 3, Status::SUCCESS},
        {Interval::END, Type::INPUT, "in", 1, 5, Status::SUCCESS},
        {Interval::NONE, Type::INPUT, "in", 2, {}, Status::SUCCESS},  // the end's size is not kept
        {Interval::NONE, Type::INPUT, "in", 2, 9, Status::BLOCKED},   // input pings keep the number
        {Interval::NONE, Type::INPUT, "in", 2, 10, Status::SUCCESS},
        {Interval::NONE, Type::LOOP, "_mainLoop", 1, {}, Status::SUCCESS},
    };
    EXPECT_EQ(drain(), expected);

    EXPECT_EQ(utility::makeKey(Type::INPUT_BLOCK, "getInputs"), "INPUT_BLOCK#getInputs");
    EXPECT_EQ(utility::typeToString(static_cast<Type>(6)), "UNKNOWN");
}

TEST_F(Dispatcher, BlockEventsAreNumberedInOrderAndEndWithTheirOutcome) {
    auto& d = *dispatcher;
    { auto a = d.inputBlockEvent(true); }
    {
        auto b = d.outputBlockEvent(true);
        b.cancel();
    }
    {
        auto c = d.customBlockEvent("step", true);
        c.setQueueSize(4);
    }
    try {
        auto lost = d.customBlockEvent("thrown", true);
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    const std::vector<Seen> expected{
        {Interval::START, Type::INPUT_BLOCK, "getInputs", 0, {}, Status::SUCCESS},
        {Interval::END, Type::INPUT_BLOCK, "getInputs", 0, {}, Status::SUCCESS},
        {Interval::START, Type::OUTPUT_BLOCK, "sendOutputs", 1, {}, Status::SUCCESS},
        {Interval::END, Type::OUTPUT_BLOCK, "sendOutputs", 1, {}, Status::CANCELLED},
        {Interval::START, Type::CUSTOM, "step", 2, {}, Status::SUCCESS},
        {Interval::END, Type::CUSTOM, "step", 2, 4, Status::SUCCESS},
        {Interval::START, Type::CUSTOM, "thrown", 3, {}, Status::SUCCESS},  // no end: an exception left it
    };
    EXPECT_EQ(drain(), expected);
}

TEST_F(Dispatcher, OwnOutputSwitchedOffAndUnadoptedNodesReportNothing) {
    auto& d = *dispatcher;
    d.startOutputEvent("pipelineEventOutput");
    d.endOutputEvent("pipelineEventOutput");
    Node::Id unadopted = -1;
    PipelineEventDispatcher orphan(unadopted, &reporter->pipelineEventOutput);
    EXPECT_NO_THROW(orphan.startOutputEvent("pipelineEventOutput"));
    EXPECT_EQ(errorOf([&] { orphan.pingCustomEvent("x"); }), "Node ID not set on PipelineEventDispatcher");
    unadopted = 12;  // the dispatcher follows the node's id field
    orphan.pingCustomEvent("x");
    ASSERT_EQ(sink->events.getSize(), 1u);
    EXPECT_EQ(sink->events.get<PipelineEvent>()->nodeId, 12);

    PipelineEventDispatcher outputless(reporter->id, nullptr);
    EXPECT_EQ(errorOf([&] { outputless.pingCustomEvent("x"); }), "PipelineEventDispatcher output is null");
    { auto block = outputless.customBlockEvent("y", false); }  // its failing end stays inside

    d.sendEvents = false;
    EXPECT_NO_THROW(d.endCustomEvent("never"));
    {
        auto block = d.inputBlockEvent(true);
        EXPECT_FALSE(block.isActive());
    }
    d.pingMainLoopEvent();
    EXPECT_TRUE(drain().empty());
}

// The queue the events go to is closed (the aggregation stopped before this node): reports are
// dropped without an error, and the keys go on as though they had been sent.
TEST_F(Dispatcher, AClosedEventQueueDropsReportsAndKeepsTheirCount) {
    auto& d = *dispatcher;
    sink->events.close();
    EXPECT_NO_THROW(d.startCustomEvent("work"));
    EXPECT_NO_THROW(d.endCustomEvent("work"));  // the start counted: no "has not been started"
    EXPECT_NO_THROW(d.pingMainLoopEvent());
    EXPECT_NO_THROW({ auto block = d.inputBlockEvent(true); });
    EXPECT_EQ(errorOf([&] { d.endCustomEvent("work"); }), "Event with name work has not been started");
}

// A node whose event output feeds its own input: the report its own event causes is dropped
// instead of waiting for the lock the send holds, or recursing.
TEST_F(Dispatcher, EventsFedBackToTheReporterDoNotDeadlock) {
    reporter->pipelineEventOutput.link(reporter->in);
    reporter->in.send(std::make_shared<Buffer>());
    ASSERT_EQ(reporter->in.getSize(), 2u);
    EXPECT_EQ(reporter->in.get<Buffer>()->getDatatype(), DatatypeEnum::Buffer);
    const auto ping = reporter->in.get<PipelineEvent>();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, Type::INPUT);
    EXPECT_EQ(ping->queueSize, 1u);
}

TEST_F(Dispatcher, EightThreadsLoseAndRepeatNoNumber) {
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string source = "worker" + std::to_string(t % 4);  // two threads per key
            for (int i = 0; i < perThread; ++i) {
                dispatcher->pingCustomEvent(source);
                auto block = dispatcher->customBlockEvent("block", true);
            }
        });
    }
    for (auto& worker : workers) worker.join();

    std::map<std::string, std::vector<std::int64_t>> pings;
    std::set<std::int64_t> blockStarts;
    std::set<std::int64_t> blockEnds;
    for (const auto& seen : drain()) {
        if (seen.interval == Interval::NONE) pings[seen.source].push_back(seen.sequenceNum);
        if (seen.source == "block") (seen.interval == Interval::START ? blockStarts : blockEnds).insert(seen.sequenceNum);
    }
    ASSERT_EQ(pings.size(), 4u);
    for (const auto& [source, numbers] : pings) {
        ASSERT_EQ(numbers.size(), 2u * perThread) << source;
        for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i + 1)) << source;
    }
    EXPECT_EQ(blockStarts.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(blockStarts, blockEnds);
    EXPECT_EQ(*blockStarts.rbegin(), threads * perThread - 1);
}

// Threads that push and read at once: every event arrives, each thread's in the order it made
// them, and the output's order is the order of the stamps, since a report is stamped and sent
// as one step.
TEST_F(Dispatcher, EventsOfManyThreadsAllArriveInTheOrderStamped) {
    constexpr int threads = 8;
    constexpr int perThread = 1000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string source = "queue" + std::to_string(t);
            for (int i = 0; i < perThread; ++i) {
                dispatcher->pingInputEvent(source, Status::SUCCESS, static_cast<std::uint32_t>(i));
                auto read = dispatcher->blockEvent(Type::INPUT, source, std::nullopt, true);
                read.setQueueSize(static_cast<std::uint32_t>(i));
            }
        });
    }
    for (auto& worker : workers) worker.join();

    struct Made {
        Interval interval;
        std::optional<std::uint32_t> queueSize;
        bool operator==(const Made&) const = default;
    };
    std::map<std::string, std::vector<Made>> byThread;
    std::map<std::string, std::int64_t> lastBlock;
    PipelineEvent::SteadyTime previous{};
    std::size_t outOfOrder = 0;
    while (const auto e = sink->events.tryGet<PipelineEvent>()) {
        if (e->getTimestamp() < previous) ++outOfOrder;
        previous = e->getTimestamp();
        byThread[e->source].push_back({e->interval, e->queueSize});
        if (e->interval == Interval::START) {
            const auto last = lastBlock.find(e->source);
            if (last != lastBlock.end()) {
                EXPECT_GT(e->sequenceNum, last->second) << e->source;
            }
            lastBlock[e->source] = e->sequenceNum;
        } else if (e->interval == Interval::END) {
            EXPECT_EQ(e->sequenceNum, lastBlock[e->source]) << e->source;
        }
    }
    EXPECT_EQ(outOfOrder, 0u);
    ASSERT_EQ(byThread.size(), static_cast<std::size_t>(threads));
    for (const auto& [source, made] : byThread) {
        std::vector<Made> expected;
        for (int i = 0; i < perThread; ++i) {
            const auto size = static_cast<std::uint32_t>(i);
            expected.insert(expected.end(), {{Interval::NONE, size}, {Interval::START, {}}, {Interval::END, size}});
        }
        EXPECT_EQ(made, expected) << source;
    }
}

// An aggregation that takes nothing must not slow the nodes it observes: its inputs drop
// events once full, and every message the nodes move still arrives.
TEST(StalledAggregation, PushersDropEventsNotMessages) {
    constexpr int pushers = 4;
    constexpr int perPusher = 5000;
    Pipeline pipeline;
    auto aggregation = pipeline.create<node::internal::PipelineEventAggregation>();
    std::vector<std::shared_ptr<Reporter>> reporters;
    std::vector<std::unique_ptr<PipelineEventDispatcher>> dispatchers;
    for (int p = 0; p < pushers; ++p) {
        auto reporter = pipeline.create<Reporter>();
        reporter->pipelineEventOutput.link(aggregation->inputs["node" + std::to_string(p)]);
        dispatchers.push_back(std::make_unique<PipelineEventDispatcher>(reporter->id, &reporter->pipelineEventOutput));
        reporters.push_back(std::move(reporter));
    }
    std::vector<std::thread> threads;
    std::vector<int> received(pushers, 0);
    for (int p = 0; p < pushers; ++p) {
        threads.emplace_back([&, p] {
            // A small blocking queue: a stalled report would stall the hand-off as well.
            MessageQueue queue("in", 4, true, dispatchers[p].get());
            std::thread consumer([&] {
                for (int i = 0; i < perPusher; ++i)
                    if (queue.get<Buffer>()) ++received[p];
            });
            for (int i = 0; i < perPusher; ++i) queue.send(std::make_shared<Buffer>());
            consumer.join();
        });
    }
    for (auto& thread : threads) thread.join();

    for (int p = 0; p < pushers; ++p) {
        EXPECT_EQ(received[p], perPusher);
        // Each hand-off reports a push and a read: far more than the input holds.
        const auto& input = aggregation->inputs["node" + std::to_string(p)];
        EXPECT_EQ(input.getSize(), input.getMaxSize());
    }
}
