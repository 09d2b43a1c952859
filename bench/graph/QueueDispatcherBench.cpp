// Messages per second through a MessageQueue between two threads when the queue reports to an
// event dispatcher, in one run. Two subjects: the dispatcher switched off (the state of every
// node when pipeline debugging is off; goal within 1.05x of the same queue without one), and
// switched on with an aggregation worker draining its events, against the same queue without a
// dispatcher whose two threads make and send the same three events per message by hand (an
// input ping after each send, a start and an end around each read) through the same output to
// the same worker, under one lock so that events leave in the order made, as the dispatcher's
// do: goal within 1.2x of doing it by hand. Slices of the two sides interleave. The aggregation
// reports nothing itself, as when it runs in a pipeline: its own reporting would add the same
// locks and events to both sides, not the reporter's.
// Usage: queue_dispatcher_bench [messages per slice with the dispatcher off, default 20000; half
// as many with it on]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>

#include "../support/Rules.hpp"
#include "../support/QueueHandOff.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "pipeline/node/internal/PipelineEventAggregation.hpp"
#include "pipeline/node/internal/PipelineEventHandler.hpp"
#include "tavk/utility/PipelineEventDispatcher.hpp"

namespace {

// The node whose queue is measured: it owns the event output its dispatcher sends on.
class Reporter : public tavk::NodeCRTP<tavk::node::ThreadedHostNode, Reporter> {
public:
    static constexpr const char* NAME = "Reporter";
    void run() override {}
};

constexpr unsigned capacity = 8;

// The aggregation node with its reporting off, as its run() switches it: the benchmark drives a
// handler on its inputs directly.
struct QuietAggregation : tavk::node::internal::PipelineEventAggregation {
    QuietAggregation() {
        if (eventDispatcher) eventDispatcher->sendEvents = false;
    }
};

struct Dispatching {
    Dispatching() {
        // Both in one pipeline, so that both have ids and can be linked.
        reporter = pipeline.create<Reporter>();
        aggregation = std::make_shared<QuietAggregation>();
        pipeline.add(aggregation);
        auto& events = aggregation->inputs["reporter"];
        reporter->pipelineEventOutput.link(events);
        dispatcher = std::make_unique<tavk::utility::PipelineEventDispatcher>(reporter->id, &reporter->pipelineEventOutput);
        handler = std::make_unique<tavk::node::internal::PipelineEventHandler>(std::vector<tavk::Node::Input*>{&events}, 100,
                                                                                1000, 16, nullptr);
        handler->start();
    }

    tavk::Pipeline pipeline{false};
    std::shared_ptr<Reporter> reporter;
    std::shared_ptr<QuietAggregation> aggregation;
    std::unique_ptr<tavk::utility::PipelineEventDispatcher> dispatcher;
    std::unique_ptr<tavk::node::internal::PipelineEventHandler> handler;
};

double throughDispatcher(Dispatching& setup, bool enabled, long count) {
    setup.dispatcher->sendEvents = enabled;
    tavk::MessageQueue queue("in", capacity, true, setup.dispatcher.get());
    return benchsupport::handOff(queue, count, true);
}

// The same queue with the dispatcher's three events per message made and sent by hand: what a
// node could do without the dispatcher to report the same.
class HandReported {
public:
    HandReported(Dispatching& setup) : queue("in", capacity, true, nullptr), out(setup.reporter->pipelineEventOutput) {
        ping.nodeId = start.nodeId = setup.reporter->id;
        ping.type = tavk::PipelineEvent::Type::INPUT;
        ping.source = "in";
        start.type = tavk::PipelineEvent::Type::INPUT;
        start.source = "in";
        start.interval = tavk::PipelineEvent::Interval::START;
    }
    void send(const tavk::MessageQueue::Message& msg) {
        queue.send(msg);
        ping.queueSize = queue.getSize();
        emit(ping);
    }
    tavk::MessageQueue::Message get() {
        start.sequenceNum += 1;
        start.interval = tavk::PipelineEvent::Interval::START;
        start.queueSize.reset();
        emit(start);
        auto msg = queue.get();
        // The end carries the size the read left, as the dispatcher's does; by hand it takes
        // the queue's lock a second time.
        start.interval = tavk::PipelineEvent::Interval::END;
        start.queueSize = queue.getSize();
        emit(start);
        return msg;
    }

private:
    void emit(tavk::PipelineEvent& event) {
        std::lock_guard<std::mutex> lock(order);
        const auto now = std::chrono::steady_clock::now();
        event.setTimestamp(now);
        event.setTimestampDevice(now);
        event.setTimestampSystem(std::chrono::time_point_cast<tavk::Buffer::SystemTime::duration>(std::chrono::system_clock::now()));
        out.send(std::make_shared<tavk::PipelineEvent>(event));
    }

    tavk::MessageQueue queue;
    tavk::Node::Output& out;
    std::mutex order;
    tavk::PipelineEvent ping, start;  // each written by one thread only
};

double reportedByHand(Dispatching& setup, long count) {
    setup.dispatcher->sendEvents = false;
    HandReported queue(setup);
    return benchsupport::handOff(queue, count, true);
}

double withoutDispatcher(long count) {
    tavk::MessageQueue queue("in", capacity, true, nullptr);
    return benchsupport::handOff(queue, count, true);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 && argv[1][0] != '-' ? std::atol(argv[1]) : 20000;
    // A message with the dispatcher on costs three to four times as much (three events through
    // the worker): half as many keep those slices above 20 ms, and the figures within the budget.
    const long reported = std::max(count / 2, 1L);
    constexpr int slices = 8;
    benchsupport::Bench bench(argc, argv, "queue_dispatcher_bench", 3);
    Dispatching setup;
    bench.note("MessageQueue (capacity %u, blocking), %d interleaved slices per side and round, of %ld messages with "
               "the dispatcher off, %ld with it on", capacity, slices, count, reported);
    bench.interleavedCost("queue hand-off, dispatcher off", "same queue, no dispatcher", slices,
               [&] { return throughDispatcher(setup, false, count); }, [&] { return withoutDispatcher(count); },
               benchsupport::atMost(1.05));
    bench.interleavedCost("queue hand-off, dispatcher on, drained",
                          "same queue, the same 3 events per message sent by hand", slices,
                          [&] { return throughDispatcher(setup, true, reported); },
                          [&] { return reportedByHand(setup, reported); }, benchsupport::atMost(1.2));
    bench.interleavedCost("queue hand-off, dispatcher on, drained", "same queue, no dispatcher", slices,
                          [&] { return throughDispatcher(setup, true, reported); },
                          [&] { return withoutDispatcher(reported); },
                          benchsupport::noGoal());
    bench.note("%llu events taken by the aggregation", static_cast<unsigned long long>(setup.handler->processedEvents()));
    if (const auto failure = setup.handler->workerFailure()) std::rethrow_exception(failure);
    return bench.finish();
}
