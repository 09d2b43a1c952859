// The Gate on the host: open, counted, closed and paced forwarding under GateControl commands.
// Timing is checked only against generous bounds, from the times the output queue saw each
// message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/NodeLog.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/node/Gate.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavk::Buffer;
using tavk::GateControl;
using tavk::MessageQueue;
using tavk::Pipeline;
using tavk::node::Gate;

std::shared_ptr<Buffer> numbered(std::int64_t n) {
    auto message = std::make_shared<Buffer>();
    message->setSequenceNum(n);
    return message;
}

class HostGate : public testing::Test {
protected:
    void start(GateControl initial = GateControl()) {
        *gate->initialConfig = initial;
        gate->setRunOnHost(true);
        p.add(gate);
        out = gate->output.createOutputQueue(16, false);
        out->addCallback([this](std::shared_ptr<tavk::ADatatype>) {
            std::lock_guard<std::mutex> lock(mutex);
            sendTimes.push_back(Clock::now());
        });
        p.start();
    }
    // Sends `n` and waits for it on the output; false when it did not come through.
    bool passes(std::int64_t n, std::chrono::milliseconds wait = 20s) {
        gate->input.send(numbered(n));
        bool timedOut = false;
        auto message = out->get<Buffer>(wait, timedOut);
        return !timedOut && message && message->getSequenceNum() == n;
    }
    // The gate took the waiting message from its input.
    void waitUntilTaken() {
        const auto deadline = Clock::now() + 20s;
        while (gate->input.getSize() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard<std::mutex> lock(mutex);
        return sendTimes;
    }
    void TearDown() override { p.stop(); }

    Pipeline p{false};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<MessageQueue> out;
    std::mutex mutex;
    std::vector<Clock::time_point> sendTimes;
};

TEST_F(HostGate, DefaultPassesEverything) {
    start();
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(passes(n)) << n;
}

TEST_F(HostGate, CountedOpeningForwardsExactlyThatManyAndKeepsTheNewest) {
    start(*GateControl::closeGate());
    gate->inputControl.send(GateControl::openGate(3, 0));
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(passes(n)) << n;
    EXPECT_FALSE(passes(4, 300ms));
    // Closed: the one-slot input keeps only the newest message for the next opening.
    gate->input.send(numbered(5));
    gate->input.send(numbered(6));
    gate->inputControl.send(GateControl::openGate(1, 0));
    bool timedOut = false;
    const auto message = out->get<Buffer>(20s, timedOut);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->getSequenceNum(), 6);
    // A count of 0 closes at once.
    gate->inputControl.send(GateControl::openGate(0, 0));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(passes(7, 300ms));
}

TEST_F(HostGate, RateSpacesMessagesAndTheFirstAfterACommandGoesAtOnce) {
    GateControl paced;
    paced.fps = 10;
    start(paced);
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (std::int64_t n = 0; feeding; ++n) {
            gate->input.send(numbered(n));
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto deadline = Clock::now() + 30s;
    while (times().size() < 11 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    auto sent = times();
    ASSERT_GE(sent.size(), 11u);
    // Each send waits for its slot on a 100 ms schedule that starts at the first one. A send
    // that wakes late does not push the later slots back, so the spacing is about 100 ms in
    // the median even when a few sends wake late on a loaded machine.
    std::vector<Clock::duration> spacing;
    for (std::size_t k = 1; k < 11; ++k) {
        EXPECT_GE(sent[k] - sent[0], k * 100ms - 20ms) << k;
        spacing.push_back(sent[k] - sent[k - 1]);
    }
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    EXPECT_LE(spacing[spacing.size() / 2], 130ms);

    feeding = false;
    feeder.join();
    std::this_thread::sleep_for(300ms);  // the last taken message has had its slot

    // A new command at 1 fps: its first message does not wait for a slot, the second does.
    const auto before = times().size();
    const auto commanded = Clock::now();
    gate->inputControl.send(GateControl::openGate(-1, 1));
    const auto waitForSends = [&](std::size_t n) {
        const auto limit = Clock::now() + 20s;
        while (times().size() < n && Clock::now() < limit) std::this_thread::sleep_for(5ms);
        return times().size() >= n;
    };
    gate->input.send(numbered(1000));
    ASSERT_TRUE(waitForSends(before + 1));
    gate->input.send(numbered(1001));
    ASSERT_TRUE(waitForSends(before + 2));
    sent = times();
    EXPECT_LT(sent[before] - commanded, 900ms);
    EXPECT_GE(sent[before + 1] - sent[before], 1000ms - 20ms);
    EXPECT_LT(sent[before + 1] - sent[before], 1800ms);
}

TEST_F(HostGate, ACommandDuringAWaitAppliesAfterThePendingSend) {
    GateControl slow;
    slow.fps = 1;
    start(slow);
    EXPECT_TRUE(passes(1));  // the first goes at once
    gate->input.send(numbered(2));
    waitUntilTaken();  // now waiting for its one-second slot
    gate->inputControl.send(GateControl::closeGate());
    bool timedOut = false;
    const auto pending = out->get<Buffer>(20s, timedOut);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->getSequenceNum(), 2);
    EXPECT_FALSE(passes(3, 1500ms));  // then closed
}

}  // namespace
