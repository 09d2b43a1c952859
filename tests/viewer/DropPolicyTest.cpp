/*
 * Checks the drop decision and the pacing of drop warnings without a server or a real clock. Queue
 * sizes and time points are passed in as plain values, so the exact limits can be tested.
 */
#include <gtest/gtest.h>

#include "remote_connection/websocket/flow/DropPolicy.hpp"

using namespace foxglove;
using namespace std::chrono_literals;

TEST(ViewerDropPolicy, LimitsByPolicy) {
    const std::unordered_map<uint8_t, uint64_t> bytes = {{0, 10000000}};
    const std::unordered_map<uint8_t, uint64_t> messages = {{0, 3}};
    struct Case {
        uint8_t policy;
        uint64_t frames, queuedBytes, payload;
        bool drop;
    } cases[] = {
        {1, 2, 0, 100, false},             // two queued: sent
        {1, 3, 0, 100, true},              // three queued: dropped
        {1, 0, 99999999, 1, false},        // policy 1 ignores bytes
        {0, 50, 9999000, 999, false},      // one byte short of the limit: sent
        {0, 0, 9999000, 1000, true},       // exactly the limit: dropped
        {0, 0, 0, 10000000, true},         // a payload alone at the limit
    };
    // Under policy 0 the queued bytes and the payload are added and reaching the limit is enough:
    // 9999000 + 1000 = 10000000 is dropped, whatever the frame count.
    for (const auto& c : cases) {
        EXPECT_EQ(shouldDropMessage(c.policy, bytes, messages, c.frames, c.queuedBytes, c.payload, 0), c.drop)
            << int(c.policy) << " " << c.frames << " " << c.queuedBytes << " " << c.payload;
    }
    EXPECT_THROW(shouldDropMessage(0, bytes, messages, 0, 0, 1, 1), std::out_of_range);  // no fallback limit
    // Policy 1 looks up the message limits, so a byte limit for the same priority does not help.
    EXPECT_THROW(shouldDropMessage(1, bytes, {}, 0, 0, 1, 0), std::out_of_range);
    try {
        shouldDropMessage(2, bytes, messages, 0, 0, 1, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid message dropping policy");
    }
}

TEST(ViewerDropPolicy, OneWarningPerTwoAndAHalfSeconds) {
    DropWarningGate gate;
    const DropWarningGate::Clock::time_point t0{std::chrono::hours(1000)};
    EXPECT_FALSE(gate.shouldWarn(t0));            // the first drop starts the clock
    EXPECT_FALSE(gate.shouldWarn(t0 + 2500ms));
    // Counts as 2500 whole milliseconds, which is not yet more than 2500.
    EXPECT_FALSE(gate.shouldWarn(t0 + 2500900us));
    EXPECT_TRUE(gate.shouldWarn(t0 + 2501ms));
    EXPECT_FALSE(gate.shouldWarn(t0 + 2502ms));
    // The warning at 2501 restarted the period: 5001 - 2501 = 2500 is still too early, 5002 gives
    // 2501.
    EXPECT_FALSE(gate.shouldWarn(t0 + 5001ms));
    EXPECT_TRUE(gate.shouldWarn(t0 + 5002ms));
}
