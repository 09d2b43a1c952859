// Host-only pipelines: application input queue -> host node -> output queue; start, stop,
// restart, destruction, and host nodes that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

using namespace std::chrono_literals;
using tavk::Buffer;
using tavk::MessageQueue;
using tavk::Pipeline;

namespace {

// Selects what Doubler::fail throws. The pipeline treats the kinds differently: a runtime error
// ends it quietly, while a logic error or a non-standard exception comes out of wait().
enum class Failure { None, RuntimeError, LogicError, NonStandard };

// Doubles each buffer's sequence number; fails on the message numbered `failOn`.
class Doubler : public tavk::node::ThreadedHostNode {
public:
    // The tests number their messages from 1, so the default of -1 matches none of them.
    // Failure::None does no harm even on a match: fail() returns and the message is doubled as
    // usual.
    explicit Doubler(Failure failure = Failure::None, std::int64_t failOn = -1) : failure(failure), failOn(failOn) {}

    const char* getName() const override { return "Doubler"; }
    void run() override {
        while (mainLoop()) {
            // Blocks until a message comes or the queue is closed, which throws. That exception
            // leaves run() uncaught here, and so a stop ends a node that is waiting for input.
            auto msg = in.get<Buffer>();
            // Checked before anything is sent, so the failing message gives no result: with failOn
            // 2, message 1 yields 2 and message 2 yields nothing.
            if (msg->getSequenceNum() == failOn) fail();
            auto result = std::make_shared<Buffer>();
            result->setSequenceNum(msg->getSequenceNum() * 2);
            out.send(result);
        }
    }

    Input in{*this, {"in", "", true, 4, {{tavk::DatatypeEnum::Buffer, true}}, true}};
    Output out{*this, {"out", "", {{tavk::DatatypeEnum::Buffer, true}}}};

private:
    void fail() const {
        switch (failure) {
            case Failure::RuntimeError:
                throw std::runtime_error("boom");
            case Failure::LogicError:
                throw std::logic_error("broken invariant");
            case Failure::NonStandard:
                // An int is not derived from std::exception, so a handler for that type does not
                // catch it and there is no message to pass on.
                throw 42;
            case Failure::None:
                break;
        }
    }
    Failure failure;
    std::int64_t failOn;
};

class StopHookNode : public tavk::node::ThreadedHostNode {
public:
    const char* getName() const override { return "StopHook"; }
    void run() override {
        while (mainLoop()) in.get();
    }
    // Throws into whoever calls stop(), to check that stopping is still carried through.
    void onStop() override { throw std::runtime_error("onStop failed"); }
    Input in{*this, {"in", "", true, 4, {{tavk::DatatypeEnum::Buffer, true}}, true}};
};

std::shared_ptr<Buffer> buffer(std::int64_t seq) {
    auto b = std::make_shared<Buffer>();
    b->setSequenceNum(seq);
    return b;
}

// Members are destroyed in reverse order, so the queues and the node pointer are released before
// the pipeline, whose destructor then ends a node that still runs.
struct HostChain {
    Pipeline pipeline;
    std::shared_ptr<Doubler> node;
    std::shared_ptr<tavk::InputQueue> input;
    std::shared_ptr<MessageQueue> output;

    explicit HostChain(Failure failure = Failure::None, std::int64_t failOn = -1) {
        node = pipeline.create<Doubler>(failure, failOn);
        input = node->in.createInputQueue(4, true);
        output = node->out.createOutputQueue(4, true);
    }
};

}  // namespace

TEST(HostPipeline, RunsStopsRestartsAndIsDestroyed) {
    auto chain = std::make_unique<HostChain>();
    // This reference points into chain and must not be used after chain.reset() at the end.
    auto& p = chain->pipeline;
    EXPECT_TRUE(p.isHostOnly());
    p.start();
    EXPECT_TRUE(p.isRunning());
    for (int i = 1; i <= 10; ++i) chain->input->send(buffer(i));
    // Results come in the order of sending: 1 to 10 turn into 2, 4 and so on up to 20.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(chain->output->get<Buffer>()->getSequenceNum(), 2 * i);

    p.stop();
    EXPECT_FALSE(p.isRunning());
    EXPECT_THROW(chain->output->get<Buffer>(), MessageQueue::QueueException);
    try {
        chain->input->send(buffer(11));
        FAIL() << "send after stop must throw";
    } catch (const MessageQueue::QueueException& e) {
        EXPECT_STREQ(e.what(), "MessageQueue was closed");
    }
    p.wait();
    EXPECT_FALSE(chain->node->isRunning());
    p.stop();  // a second stop returns at once

    // Restart: host threads start again and end at once on their closed inputs.
    p.start();
    EXPECT_TRUE(p.isRunning());
    p.stop();
    p.wait();
    chain.reset();  // destruction joins nothing left and releases every node
}

TEST(HostPipeline, DestroyingARunningPipelineStopsAndJoinsItsNodes) {
    std::weak_ptr<Doubler> node;
    {
        HostChain chain;
        // A weak pointer watches the node without keeping it alive. Nothing calls stop in this
        // block, so an expired pointer after it shows that the destructor ended the thread and let
        // go of the node.
        node = chain.node;
        chain.pipeline.start();
        chain.input->send(buffer(1));
        EXPECT_EQ(chain.output->get<Buffer>()->getSequenceNum(), 2);
    }
    EXPECT_TRUE(node.expired());
}

TEST(HostPipeline, FailingNodeStopsPipelineWithoutKillingProcess) {
    struct Case {
        const char* name;
        Failure failure;
        const char* rethrown;  // what wait() reports; null when nothing
    };
    // The text for the non-standard case is made up of the node's getName() and its id, which is 0
    // as the only node of its chain.
    const Case cases[] = {
        {"runtime_error", Failure::RuntimeError, nullptr},
        {"logic_error", Failure::LogicError, "broken invariant"},
        {"non-standard exception", Failure::NonStandard, "Node Doubler (id 0) threw an unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostChain chain(c.failure, 2);
        chain.pipeline.start();
        chain.input->send(buffer(1));
        EXPECT_EQ(chain.output->get<Buffer>()->getSequenceNum(), 2);
        chain.input->send(buffer(2));
        // The pipeline stops in the background: the application's read ends.
        EXPECT_THROW(chain.output->get<Buffer>(), MessageQueue::QueueException);
        if (c.rethrown == nullptr) {
            EXPECT_NO_THROW(chain.pipeline.wait());
        } else {
            try {
                chain.pipeline.wait();
                // ADD_FAILURE goes on with the remaining cases, whereas FAIL would return from the
                // whole test.
                ADD_FAILURE() << "wait must report the node's failure";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.rethrown);
            }
            EXPECT_NO_THROW(chain.pipeline.wait());  // reported once
        }
        EXPECT_FALSE(chain.pipeline.isRunning());
        EXPECT_FALSE(chain.node->isRunning());
    }
}

TEST(HostPipeline, RunReturnsWhenANodeStopsThePipeline) {
    HostChain chain(Failure::LogicError, 1);
    // run() blocks until the pipeline ends, so it gets a thread of its own; the future keeps
    // whatever it throws until get().
    auto runner = std::async(std::launch::async, [&] { chain.pipeline.run(); });
    // The 1 ms wait is also the pause between polls. Looking at the future as well ends the loop
    // if run() returns before the pipeline was ever seen running.
    while (!chain.pipeline.isRunning() && runner.wait_for(1ms) != std::future_status::ready) {
    }
    chain.input->send(buffer(1));
    ASSERT_EQ(runner.wait_for(10s), std::future_status::ready);
    // The node's logic error reaches the caller of run() just as it does the caller of wait().
    EXPECT_THROW(runner.get(), std::logic_error);
}

TEST(ThreadedNode, StartTwiceWaitWithoutStartAndFailingOnStop) {
    Pipeline p;
    auto node = p.create<Doubler>();
    EXPECT_NO_THROW(node->wait());  // never started
    node->start();
    try {
        node->start();
        FAIL() << "second start must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Node with id 0 is already running. Cannot start it again. Node name: Doubler");
    }
    EXPECT_TRUE(node->isRunning());
    // Closes the input, which ends the blocking read in Doubler; without it the wait below would
    // not return.
    node->stop();
    node->wait();

    auto hook = p.create<StopHookNode>();
    hook->start();
    // The exception from onStop reaches the caller, but only after the stop took effect: the node
    // no longer counts as running and its input is closed, so the final wait can return.
    EXPECT_THROW(hook->stop(), std::runtime_error);
    EXPECT_FALSE(hook->isRunning());
    EXPECT_TRUE(hook->in.isClosed());
    hook->wait();
}

TEST(ThreadedNode, LogLevelRoundTrip) {
    Pipeline p;
    auto node = p.create<Doubler>();
    // A node starts out at WARN, and the level can be changed before the node is ever started.
    EXPECT_EQ(node->getLogLevel(), tavk::LogLevel::WARN);
    node->setLogLevel(tavk::LogLevel::DEBUG);
    EXPECT_EQ(node->getLogLevel(), tavk::LogLevel::DEBUG);
}
