// Messages per second through a MessageQueue between two threads when the queue reports to an
// event dispatcher, against the same queue without a dispatcher, in one run. Two subjects: the
// dispatcher switched off (the state of every node when pipeline debugging is off; goal within
// 1.05x of no dispatcher) and switched on with an aggregation worker draining its events.
// Usage: queue_dispatcher_bench [messages per round] [rounds]
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../support/Rules.hpp"
#include "../support/QueueHandOff.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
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

struct Dispatching {
    Dispatching() {
        // Both in one pipeline, so that both have ids: the aggregation's inputs report their reads too.
        reporter = pipeline.create<Reporter>();
        aggregation = pipeline.create<tavk::node::internal::PipelineEventAggregation>();
        auto& events = aggregation->inputs["reporter"];
        reporter->pipelineEventOutput.link(events);
        dispatcher = std::make_unique<tavk::utility::PipelineEventDispatcher>(reporter->id, &reporter->pipelineEventOutput);
        handler = std::make_unique<tavk::node::internal::PipelineEventHandler>(std::vector<tavk::Node::Input*>{&events}, 100,
                                                                                1000, 16, nullptr);
        handler->start();
    }

    tavk::Pipeline pipeline{false};
    std::shared_ptr<Reporter> reporter;
    std::shared_ptr<tavk::node::internal::PipelineEventAggregation> aggregation;
    std::unique_ptr<tavk::utility::PipelineEventDispatcher> dispatcher;
    std::unique_ptr<tavk::node::internal::PipelineEventHandler> handler;
};

double throughDispatcher(Dispatching& setup, bool enabled, long count) {
    setup.dispatcher->sendEvents = enabled;
    tavk::MessageQueue queue("in", capacity, true, setup.dispatcher.get());
    return benchsupport::handOff(queue, count);
}

double withoutDispatcher(long count) {
    tavk::MessageQueue queue("in", capacity, true, nullptr);
    return benchsupport::handOff(queue, count);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 50000;
    benchsupport::Bench bench(argc, argv, "queue_dispatcher_bench", 2);
    Dispatching setup;
    bench.note("MessageQueue (capacity %u, blocking), %ld messages per round", capacity, count);
    bench.cost("queue hand-off, dispatcher off", "same queue, no dispatcher",
               [&] { return throughDispatcher(setup, false, count); }, [&] { return withoutDispatcher(count); },
               benchsupport::atMost(1.05));
    bench.cost("queue hand-off, dispatcher on, drained", "same queue, no dispatcher",
               [&] { return throughDispatcher(setup, true, count); }, [&] { return withoutDispatcher(count); },
               benchsupport::noGoal());
    bench.note("%llu events taken by the aggregation", static_cast<unsigned long long>(setup.handler->processedEvents()));
    if (const auto failure = setup.handler->workerFailure()) std::rethrow_exception(failure);
    return bench.finish();
}
