// The connection monitor seen from outside: the device states and reconnection steps a lost
// device produces while the emulator drops, freezes and returns within and after the
// reconnection time-out, and the ping rule itself on a clock of the test's choosing.
#include <gtest/gtest.h>

#include <atomic>

#include "device/session/CrashDumpCollection.hpp"
#include "device/session/threads/SessionThreads.hpp"
#include "session/ReconnectFixture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/emulator/Bootloader.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;
using Sequence = std::vector<std::string>;

const Sequence kLostAndBack = {"state:DISCONNECTED", "step:RECONNECTING", "state:RECONNECTING", "step:RECONNECTED",
                               "state:CONNECTED"};

Sequence sequenceOf(const json& result) {
    return result.at("sequence").get<Sequence>();
}

bool logged(const json& result, const std::string& line) {
    return result.at("log").get<std::string>().find(line) != std::string::npos;
}

TEST(PingRule, ExactlyTwiceTheTimeoutIsNotMissedOneNanosecondMoreIs) {
    using namespace std::chrono;
    const steady_clock::time_point ping{seconds(1000)};
    struct Case {
        nanoseconds sincePing;
        milliseconds timeout;
        bool missed;
    };
    const Case cases[] = {
        {nanoseconds(0), 1500ms, false},
        {milliseconds(3000), 1500ms, false},
        {milliseconds(3000) + nanoseconds(1), 1500ms, true},
        {milliseconds(8000), 4000ms, false},
        {milliseconds(8000) + nanoseconds(1), 4000ms, true},
        {-milliseconds(5000), 4000ms, false},  // start-up dates the first ping 5 s ahead
    };
    for (const auto& c : cases) {
        const steady_clock::time_point now = ping + duration_cast<steady_clock::duration>(c.sincePing);
        EXPECT_EQ(tavk::session::pingMissed(now, ping, c.timeout), c.missed)
            << c.sincePing.count() << " ns after the ping, time-out " << c.timeout.count() << " ms";
    }
}

TARVIK_JSON_SCENARIO(PingRuleMonitorGivesUpWhenItsClockPassesTwiceTheTimeout) {
    Watched watched(0);
    auto& session = watched.device->getImpl();
    std::this_thread::sleep_for(1500ms);
    const bool stillConnected = watched.device->getDeviceState() == tavk::DeviceState::CONNECTED;
    session.monitorClockAhead = std::chrono::duration_cast<std::chrono::steady_clock::duration>(60s).count();
    const bool closed = watched.waitFor("state:CLOSED");
    auto answer = watched.result();
    answer["stillConnected"] = stillConnected;
    answer["closed"] = closed;
    return answer;
}

// The monitor's own clock decides: moved past twice the time-out, a healthy link is given up.
TEST(PingRule, MonitorGivesUpWhenItsClockPassesTwiceTheTimeout) {
    const auto result =
        inChild("PingRuleMonitorGivesUpWhenItsClockPassesTwiceTheTimeout", {{"TARVIK_WATCHDOG", "1000"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["stillConnected"].get<bool>());
    EXPECT_TRUE(result["closed"].get<bool>());
    EXPECT_TRUE(logged(result, "ping was missed, closing the device connection")) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectNoAttemptsReportsTheLossAndCloses) {
    Watched watched(0);
    watched.emulated->dropLinks();
    const bool closed = watched.waitFor("state:CLOSED");
    auto answer = watched.result();
    answer["closed"] = closed;
    answer["dumpCalls"] = watched.emulated->firmware().calls("getCrashDump").size();
    return answer;
}

TEST(Reconnect, NoAttemptsReportsTheLossAndCloses) {
    const auto result = inChild("ReconnectNoAttemptsReportsTheLossAndCloses", {});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["closed"].get<bool>());
    EXPECT_EQ(sequenceOf(result), (Sequence{"state:DISCONNECTED", "step:RECONNECT_FAILED", "state:CLOSED"}));
    EXPECT_EQ(result["dumpCalls"], 0);
}

TARVIK_JSON_SCENARIO(ReconnectTimeoutZeroCollectsTheDumpThenCloses) {
    tavk::session::setGateCrashWaits({50ms, 100ms});
    Watched watched(1, false, "qrnc4-gate");
    std::atomic<int> dumps{0};
    watched.device->registerCrashdumpCallback([&dumps](std::shared_ptr<tavk::CrashDump>) { ++dumps; });
    try {
        watched.device->crashDevice();
    } catch (const std::exception&) {
        // the device goes down instead of answering
    }
    const bool closed = watched.waitFor("state:CLOSED");
    auto answer = watched.result();
    answer["closed"] = closed;
    answer["dumps"] = dumps.load();
    return answer;
}

// A time-out of "0": no attempt, the threads are joined and the crashed gate session's dump is
// collected before the session reports CLOSED.
TEST(Reconnect, TimeoutZeroCollectsTheDumpThenCloses) {
    tavk::test::TempDir folder;
    const auto result = inChild(
        "ReconnectTimeoutZeroCollectsTheDumpThenCloses",
        {{"TARVIK_RECONNECT_TIMEOUT", "0"}, {"TARVIK_CRASH_DEVICE", "1"}, {"TARVIK_CRASHDUMP", folder.path.string()}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["closed"].get<bool>());
    EXPECT_EQ(sequenceOf(result), (Sequence{"state:DISCONNECTED", "step:RECONNECT_FAILED", "state:CLOSED"}));
    EXPECT_EQ(result["dumps"], 1);
    EXPECT_TRUE(logged(result, "Reconnection timeout set to 0, reconnection disabled")) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectReturnWithinTheTimeoutAndASecondLossWithAFreshCount) {
    Watched watched(1);
    watched.emulated->goAway(1000);
    const bool first = watched.waitFor("state:CONNECTED");
    const bool firstWorks = first && !watched.device->getConnectedCameraFeatures().empty();
    watched.emulated->dropLinks();
    const bool second = watched.waitFor("state:CONNECTED", 2);
    const bool secondWorks = second && !watched.device->getConnectedCameraFeatures().empty();
    auto answer = watched.result();
    answer["first"] = firstWorks;
    answer["second"] = secondWorks;
    return answer;
}

// Back within the time-out: reconnected; lost again: reconnected again with a fresh count.
TEST(Reconnect, ReturnWithinTheTimeoutAndASecondLossWithAFreshCount) {
    const auto result =
        inChild("ReconnectReturnWithinTheTimeoutAndASecondLossWithAFreshCount", {{"TARVIK_RECONNECT_TIMEOUT", "8000"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["first"].get<bool>());
    EXPECT_TRUE(result["second"].get<bool>());
    Sequence twice = kLostAndBack;
    twice.insert(twice.end(), kLostAndBack.begin(), kLostAndBack.end());
    EXPECT_EQ(sequenceOf(result), twice);
    EXPECT_TRUE(logged(result, "Reconnection successful")) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectADeviceBackInAnotherStateIsStartedAsFoundNow) {
    Watched watched(1, false, "qrnc2-poe", true);
    const auto openedState = watched.openedWith.state;
    watched.emulated->goAway(1000, ZIP_RAIL_BOOTLOADER);
    const bool back = watched.waitFor("state:CONNECTED");
    const bool works = back && !watched.device->getConnectedCameraFeatures().empty();
    auto answer = watched.result();
    answer["openedState"] = static_cast<int>(openedState);
    answer["works"] = works;
    answer["bootedByBootloader"] = watched.emulated->bootloader().lastMemoryBoot().booted;
    return answer;
}

// A session opened from a search result (state known: running its firmware) whose device is
// reset into its bootloader: the reconnection goes by the state the device is found in now
// and boots the firmware through the bootloader.
TEST(Reconnect, ADeviceBackInAnotherStateIsStartedAsFoundNow) {
    const auto result =
        inChild("ReconnectADeviceBackInAnotherStateIsStartedAsFoundNow", {{"TARVIK_RECONNECT_TIMEOUT", "8000"}});
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["openedState"], static_cast<int>(ZIP_RAIL_BOOTED));
    EXPECT_TRUE(result["works"].get<bool>()) << result["log"];
    EXPECT_TRUE(result["bootedByBootloader"].get<bool>());
    EXPECT_EQ(sequenceOf(result), kLostAndBack) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectFrozenDeviceIsGivenUpAndReconnected) {
    Watched watched(1, true);
    watched.emulated->freeze();
    const bool back = watched.waitFor("state:CONNECTED");
    const bool works = back && !watched.device->getConnectedCameraFeatures().empty();
    auto answer = watched.result();
    answer["works"] = works;
    return answer;
}

// A frozen device (no reads, no flow control, no answers) is noticed through the stale pings
// and comes back on a new link.
TEST(Reconnect, FrozenDeviceIsGivenUpAndReconnected) {
    const auto result = inChild("ReconnectFrozenDeviceIsGivenUpAndReconnected",
                                {{"TARVIK_WATCHDOG", "1000"}, {"TARVIK_RECONNECT_TIMEOUT", "8000"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["works"].get<bool>());
    EXPECT_EQ(sequenceOf(result), kLostAndBack);
    EXPECT_TRUE(logged(result, "ping was missed, closing the device connection")) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectADroppedLinkIsNoticedBeforeTheNextKeepAlive) {
    Watched watched(1);
    watched.emulated->dropLinks();
    // TARVIK_WATCHDOG=120000: the next keep-alive is due 30 s after the first.
    const bool noticed = watched.waitFor("state:DISCONNECTED", 1, 15000ms);
    const bool back = watched.waitFor("state:CONNECTED");
    auto answer = watched.result();
    answer["noticed"] = noticed;
    answer["back"] = back;
    return answer;
}

// A link the device dropped fails the session's readers at once; the loss is noticed then, not
// when the watchdog writer's next keep-alive fails a period later.
TEST(Reconnect, ADroppedLinkIsNoticedBeforeTheNextKeepAlive) {
    const auto result = inChild("ReconnectADroppedLinkIsNoticedBeforeTheNextKeepAlive", {{"TARVIK_WATCHDOG", "120000"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["noticed"].get<bool>()) << result["log"];
    EXPECT_TRUE(result["back"].get<bool>()) << result["log"];
    EXPECT_EQ(sequenceOf(result), kLostAndBack) << result["log"];
}

TARVIK_JSON_SCENARIO(ReconnectCloseDuringTheSearchEndsTheAttempt) {
    Watched watched(1);
    watched.emulated->goAway(120000);
    const bool searching = watched.waitFor("state:RECONNECTING");
    const auto start = std::chrono::steady_clock::now();
    watched.device->close();
    const auto closeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    auto answer = watched.result();
    answer["searching"] = searching;
    answer["closeMs"] = closeMs;
    return answer;
}

// Closing while the monitor searches ends the attempt at once: within one search step (a
// discovery at the device's address and a 100 ms pause) and the close itself, which is well
// under a second; five seconds leaves room for a loaded machine, a sixth of the 30 s search.
TEST(Reconnect, CloseDuringTheSearchEndsTheAttempt) {
    const auto result = inChild("ReconnectCloseDuringTheSearchEndsTheAttempt", {{"TARVIK_RECONNECT_TIMEOUT", "30000"}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["searching"].get<bool>());
    std::cout << "close during the search took " << result["closeMs"] << " ms\n";
    EXPECT_LT(result["closeMs"].get<std::int64_t>(), 5000) << "close waited for the search";
    EXPECT_EQ(sequenceOf(result), (Sequence{"state:DISCONNECTED", "step:RECONNECTING", "state:RECONNECTING",
                                            "step:RECONNECT_FAILED", "state:CLOSED"}));
    EXPECT_TRUE(logged(result, "Reconnection unsuccessful, trying again. Attempts left: 0")) << result["log"];
    EXPECT_TRUE(logged(result, "Reconnection unsuccessful, closing the device")) << result["log"];
}

}  // namespace
