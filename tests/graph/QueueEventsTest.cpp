// What a message queue reports to its node's event dispatcher: a ping per push with the
// outcome and size, and a span around each read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/utility/PipelineEventDispatcher.hpp"

using namespace tavk;
using Interval = PipelineEvent::Interval;
using Status = PipelineEvent::Status;

namespace {

// Checks the event stream of queues built directly in each test, with no pipeline start and no
// extra threads. The fixture makes two nodes of this one class: a dispatcher bound to the first
// node's id writes to that node's event output, which is linked to the second node's input. A test
// pushes or reads on its own thread, then drains that input and compares the whole sequence, so
// order and count matter as much as content.
class Collector : public NodeCRTP<node::ThreadedHostNode, Collector> {
public:
    static constexpr const char* NAME = "Collector";
    Input events{*this, {"events", "", false, 1000, {{DatatypeEnum::PipelineEvent, false}}, true}};
    void run() override {}
};

struct Event {
    std::string what;  // "ping", "start" or "end"
    std::string source;
    Status status = Status::SUCCESS;
    // Empty for the start of a read and for the end of one that found nothing, which keeps "no
    // size" distinct from a reported size of 0.
    std::optional<std::uint32_t> size;
    bool operator==(const Event&) const = default;
};

class QueueEvents : public testing::Test {
protected:
    QueueEvents() {
        reporter = pipeline.create<Collector>();
        collector = pipeline.create<Collector>();
        reporter->pipelineEventOutput.link(collector->events);
        dispatcher = std::make_unique<utility::PipelineEventDispatcher>(reporter->id, &reporter->pipelineEventOutput);
    }

    // Reads until the input is empty, so each call returns only what arrived since the previous
    // one. Tests also call it and ignore the result, to discard the pings of their setup pushes.
    std::vector<Event> events() {
        std::vector<Event> seen;
        while (const auto e = collector->events.tryGet<PipelineEvent>()) {
            const char* what = e->interval == Interval::NONE ? "ping" : e->interval == Interval::START ? "start" : "end";
            seen.push_back({what, e->source, e->status, e->queueSize});
        }
        return seen;
    }

    Pipeline pipeline;
    std::shared_ptr<Collector> reporter;
    std::shared_ptr<Collector> collector;
    // Declared last, so it is destroyed before the nodes; it was given a raw pointer to the
    // reporter's output.
    std::unique_ptr<utility::PipelineEventDispatcher> dispatcher;
};

}  // namespace

TEST_F(QueueEvents, PushesReportInputPingsWithSizes) {
    MessageQueue queue("q", 2, false, dispatcher.get());
    // The third push finds two elements in a queue of size 2 that does not block, so the sizes run
    // 1, 2, 2 and the status stays SUCCESS.
    for (int i = 0; i < 3; ++i) queue.send(std::make_shared<Buffer>());
    const std::vector<Event> expected{{"ping", "q", Status::SUCCESS, 1}, {"ping", "q", Status::SUCCESS, 2},
                                      {"ping", "q", Status::SUCCESS, 2}};
    EXPECT_EQ(events(), expected);
}

TEST_F(QueueEvents, RefusedTrySendReportsBlockedThenCancelled) {
    MessageQueue queue("q", 1, true, dispatcher.get());
    queue.send(std::make_shared<Buffer>());
    events();
    EXPECT_FALSE(queue.trySend(std::make_shared<Buffer>()));
    const std::vector<Event> expected{{"ping", "q", Status::BLOCKED, 1}, {"ping", "q", Status::CANCELLED, 1}};
    EXPECT_EQ(events(), expected);
}

TEST_F(QueueEvents, ReadsAreBracketedAndEmptyReadsEndCancelled) {
    MessageQueue queue("q", 4, true, dispatcher.get());
    queue.send(std::make_shared<Buffer>());
    queue.send(std::make_shared<Buffer>());
    events();
    queue.get();
    // One message is left after the get above, and this takes it, hence end sizes 1 and then 0.
    // The tryGet that follows finds nothing and ends CANCELLED.
    queue.tryGetAll();
    queue.tryGet();
    const Event start{"start", "q", Status::SUCCESS, std::nullopt};
    const std::vector<Event> expected{start, {"end", "q", Status::SUCCESS, 1}, start, {"end", "q", Status::SUCCESS, 0},
                                      start, {"end", "q", Status::CANCELLED, std::nullopt}};
    EXPECT_EQ(events(), expected);

    queue.close();
    EXPECT_THROW(queue.get(), MessageQueue::QueueException);
    EXPECT_EQ(events(), (std::vector<Event>{{"start", "q", Status::SUCCESS, std::nullopt}}));  // a read that throws reports no end

    dispatcher->sendEvents = false;
    MessageQueue quiet("quiet", 4, true, dispatcher.get());
    quiet.send(std::make_shared<Buffer>());
    quiet.get();
    EXPECT_TRUE(events().empty());
}

// A node no pipeline has adopted yet cannot report; the push into its input still succeeds.
TEST_F(QueueEvents, PushIntoAnUnadoptedNodeSucceedsWithoutAReport) {
    Node::Id unadopted = -1;
    // Uses the same linked output as the other tests, so only the id of -1 can account for the
    // missing report.
    utility::PipelineEventDispatcher orphan(unadopted, &reporter->pipelineEventOutput);
    MessageQueue queue("q", 4, true, &orphan);
    EXPECT_NO_THROW(queue.send(std::make_shared<Buffer>()));
    EXPECT_EQ(queue.getSize(), 1u);
    EXPECT_TRUE(events().empty());
}
