// The queue in front of an emulated node's input: a node waiting on it, for a message or for room,
// is woken by the change it waits for or by the queue's close, long before its deadline.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "runtime/MessageQueue.hpp"
#include "runtime/QueueSignal.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace {

using namespace std::chrono_literals;
using NodeQueue = tavk::emulator::MessageQueue;

// Far beyond the bound the test checks, so that a missed wake-up shows as a failure.
constexpr std::chrono::milliseconds kDeadline = 60s;
constexpr std::chrono::milliseconds kWoken = 30s;

TEST(EmulatedNodeQueue, AWaitEndsOnTheChangeItWaitsForOrOnClose) {
    using Clock = std::chrono::steady_clock;
    const auto message = [] { return std::make_shared<tavk::Buffer>(); };
    struct Case {
        const char* name;
        bool full;  // a queue of one holding one message, else an empty one
        std::function<bool(NodeQueue&)> wait;
        std::function<void(NodeQueue&)> wake;
        bool result;
    };
    const auto pop = [](NodeQueue& q) { return q.pop(kDeadline) != nullptr; };
    const auto push = [&](NodeQueue& q) { return q.push(message()); };
    const auto pushUntil = [&](NodeQueue& q) { return q.pushUntil(message(), Clock::now() + kDeadline); };
    const auto room = [](NodeQueue& q) { return q.waitForRoom(Clock::now() + kDeadline); };
    const auto take = [](NodeQueue& q) { ASSERT_NE(q.tryPop(), nullptr); };
    const auto give = [&](NodeQueue& q) { ASSERT_TRUE(q.push(message())); };
    const auto close = [](NodeQueue& q) { q.close(); };
    const Case cases[] = {
        {"a reader, by a message", false, pop, give, true},
        {"a reader, by close", false, pop, close, false},
        {"a blocked sender, by a take", true, push, take, true},
        {"a blocked sender, by close", true, push, close, false},
        {"a sender with a deadline, by a take", true, pushUntil, take, true},
        {"a wait for room, by a take", true, room, take, true},
        {"a wait for room, by close", true, room, close, false},
    };
    for (const auto& c : cases) {
        NodeQueue queue(1, true);
        if (c.full) {
            ASSERT_TRUE(queue.push(message()));
        }
        auto waited = std::async(std::launch::async, [&] { return c.wait(queue); });
        // Time for the waiter to block first; had it not yet, it finds the change at once.
        std::this_thread::sleep_for(50ms);
        c.wake(queue);
        const bool woken = waited.wait_for(kWoken) == std::future_status::ready;
        if (!woken) queue.close();  // lets the waiter go, so that the failure does not hang the test
        EXPECT_TRUE(woken) << c.name << ": not woken";
        const bool result = waited.get();
        if (woken) {
            EXPECT_EQ(result, c.result) << c.name;
        }
    }
}

TEST(EmulatedNodeQueue, ALookWithoutWaitTakesWhatIsThereEvenOnceClosed) {
    NodeQueue queue(2, true);
    EXPECT_EQ(queue.tryPop(), nullptr);
    const auto first = std::make_shared<tavk::Buffer>();
    ASSERT_TRUE(queue.push(first));
    queue.close();
    EXPECT_EQ(queue.tryPop(), first) << "a stopping node still takes what reached it";
    EXPECT_EQ(queue.tryPop(), nullptr);
}

// A reader of several queues waits on one signal they raise: a push into any of them or a close
// ends its wait, and so does one that came after it read the count, before it began to wait.
TEST(EmulatedNodeQueue, AWaitOnSeveralQueuesEndsOnAPushIntoAnyOrOnClose) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        std::function<void(NodeQueue&, NodeQueue&)> wake;
    };
    const Case cases[] = {
        {"a push into the second",
         [](NodeQueue&, NodeQueue& b) { ASSERT_TRUE(b.push(std::make_shared<tavk::Buffer>())); }},
        {"a push into a full non-blocking one",
         [](NodeQueue& a, NodeQueue&) { ASSERT_TRUE(a.push(std::make_shared<tavk::Buffer>())); }},
        {"a close of the first", [](NodeQueue& a, NodeQueue&) { a.close(); }},
    };
    for (const bool before : {false, true}) {
        for (const auto& c : cases) {
            NodeQueue a(1, false), b(1, true);
            ASSERT_TRUE(a.push(std::make_shared<tavk::Buffer>()));  // full before the reader looks
            const auto signal = std::make_shared<tavk::emulator::QueueSignal>();
            a.signalTo(signal);
            b.signalTo(signal);
            const auto seen = signal->count();
            if (before) c.wake(a, b);
            auto waited =
                std::async(std::launch::async, [&] { return signal->waitPast(seen, Clock::now() + kDeadline); });
            if (!before) {
                std::this_thread::sleep_for(50ms);
                c.wake(a, b);
            }
            const bool woken = waited.wait_for(kWoken) == std::future_status::ready;
            if (!woken) signal->raise();  // lets the waiter go, so that the failure does not hang the test
            EXPECT_TRUE(woken) << c.name << (before ? " before the wait" : " during the wait") << ": not woken";
            EXPECT_TRUE(waited.get()) << c.name;
        }
    }
}

}  // namespace
