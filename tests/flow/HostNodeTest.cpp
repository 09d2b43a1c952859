// HostNode: a subclass gets one synchronised group of its inputs per call, on its own thread
// or on the thread that processes the pipeline's tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "flow/FlowFixtures.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/node/HostNode.hpp"

namespace {

using namespace tavk;
using namespace flowtest;

// Answers each group with a buffer numbered by the sum of its members' numbers.
class Summer : public NodeCRTP<node::HostNode, Summer> {
public:
    static constexpr const char* NAME = "Summer";
    std::shared_ptr<Buffer> handleGroup(std::shared_ptr<MessageGroup> group) override {
        handledOn = std::this_thread::get_id();
        if (group->getNumMessages() != 2) return nullptr;
        std::int64_t sum = 0;
        for (const auto& [name, message] : *group) sum += std::dynamic_pointer_cast<Buffer>(message)->getSequenceNum();
        auto result = std::make_shared<Buffer>();
        result->setBufferMetadataFrom(group.get());
        result->setSequenceNum(group->getNumMessages() * 1000 + sum);
        return result;
    }
    std::atomic<std::thread::id> handledOn{};
};

std::shared_ptr<Buffer> next(const std::shared_ptr<MessageQueue>& queue) {
    bool timedOut = false;
    auto message = queue->get<Buffer>(20s, timedOut);
    EXPECT_FALSE(timedOut);
    return message;
}

TEST(HostNode, GroupsOfTwoInputsReachTheHandler) {
    Pipeline p(false);
    auto node = p.create<Summer>();
    auto a = node->inputs["a"].createInputQueue(8, true);
    auto b = node->inputs["b"].createInputQueue(8, true);
    auto out = node->out.createOutputQueue(8, false);
    EXPECT_EQ(&node->inputs, &node->sync->inputs);
    p.start();
    EXPECT_TRUE(node->sync->runOnHost());
    // b's first message is too old for any of a's: it is replaced, and so on.
    a->send(timed(100, 1));
    b->send(timed(40, 2));
    b->send(timed(101, 3));
    a->send(timed(200, 4));
    b->send(timed(205, 5));
    const auto first = next(out);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getSequenceNum(), 2000 + 1 + 3);
    EXPECT_DOUBLE_EQ(hostMs(*first), 101);
    const auto second = next(out);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getSequenceNum(), 2000 + 4 + 5);
    EXPECT_NE(node->handledOn.load(), std::this_thread::get_id());
    p.stop();
}

TEST(HostNode, ProcessingCanMoveToThePipelineThread) {
    Pipeline p(false);
    auto node = p.create<Summer>();
    node->sendProcessingToPipeline(true);
    node->setSyncOnHost(true);
    auto a = node->inputs["a"].createInputQueue(8, true);
    auto b = node->inputs["b"].createInputQueue(8, true);
    auto out = node->out.createOutputQueue(8, false);
    p.start();
    a->send(timed(1, 1));
    b->send(timed(1, 2));
    p.processTasks(true, 20.0);
    EXPECT_EQ(node->handledOn.load(), std::this_thread::get_id());
    const auto result = next(out);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getSequenceNum(), 2003);
    p.stop();
}

}  // namespace
