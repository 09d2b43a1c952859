// A gate device (QRNC4 PoE) through the faults a QRNC2 survives: its application killed and a
// close while it hangs; and the bound on a lost connection's search, which holds for every
// family. Each host runs in a process of its own; the emulated device of the killed host lives
// in the test's process, so it outlives that host.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "device/gate/GateImpl.hpp"
#include "session/ReconnectFixture.hpp"

namespace {

using namespace reconnecttest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::unique_ptr<tavk::emulator::EmulatedDevice> gateDevice(bool freezable = false) {
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc4-gate");
    options.freezable = freezable;
    return std::make_unique<tavk::emulator::EmulatedDevice>(options);
}

TARVIK_JSON_SCENARIO(GateLossApplicationKilledWhileStreaming) {
    sessiontest::quietServices();
    tavk::Device device{tavk::DeviceInfo(params.at("address").get<std::string>())};
    (void)device.getConnectedCameraFeatures();
    // Killed once the device has heard from its host's watchdog (a write completes when the
    // device has it): the device's own watchdog runs from there.
    auto& session = device.getImpl();
    eventually([&] {
        std::lock_guard<std::mutex> lock(session.lastWatchdogPingTimeMutex);
        return session.lastWatchdogPingTime <= Clock::now();
    });
    std::raise(SIGKILL);
    return nullptr;
}

TARVIK_JSON_SCENARIO(GateLossNextHostOpens) {
    sessiontest::quietServices();
    const auto start = Clock::now();
    std::string refusal;
    while (msSince(start) < params.at("withinMs").get<std::int64_t>()) {
        try {
            tavk::Device device{tavk::DeviceInfo(params.at("address").get<std::string>())};
            const bool works = !device.getConnectedCameraFeatures().empty();
            return json{{"opened", works}, {"afterMs", msSince(start)}};
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        std::this_thread::sleep_for(200ms);
    }
    return json{{"opened", false}, {"refusal", refusal}};
}

// The killed application never ends its gate session; the device's own watchdog lets the silent
// host go (4 s), and the next host gets the device.
TEST(GateLoss, TheNextHostOpensADeviceWhoseApplicationWasKilled) {
    auto emulated = gateDevice();
    const json address{{"address", emulated->address()}};
    EXPECT_FALSE(testsupport::runScenario("GateLossApplicationKilledWhileStreaming", {}, address, 60s).has_value());
    ASSERT_EQ(emulated->gate()->sessionState(), "RUNNING") << "the killed host had opened the device";
    const auto result = inChild("GateLossNextHostOpens", {}, {{"address", emulated->address()}, {"withinMs", 20000}});
    ASSERT_TRUE(result.is_object());
    EXPECT_TRUE(result["opened"].get<bool>()) << result.dump();
}

TARVIK_JSON_SCENARIO(GateLossCloseWhileFrozen) {
    sessiontest::quietServices();
    tavk::gate::setSessionEndLimit(std::chrono::milliseconds(params.at("limitMs").get<int>()));
    auto emulated = gateDevice(true);
    if (!params.at("deviceLetsGo").get<bool>()) emulated->firmware().setWatchdogExpiry(0);
    auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
    auto log = std::make_shared<TextSink>();
    device->getImpl().sinks->add_sink(log);
    auto pipeline = std::make_unique<tavk::Pipeline>(device);
    pipeline->start();
    emulated->freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(params.at("intoFreezeMs").get<int>()));
    const auto start = Clock::now();
    device->close();
    const auto closeMs = msSince(start);
    pipeline.reset();
    device.reset();
    emulated.reset();
    return json{{"closeMs", closeMs}, {"log", log->text()}};
}

// A device that hangs, gate and all, on the production time-outs (60 s a request) with the
// session-end limit that bounds all of a close's gate waits shortened to 3 s: the close takes
// that bound once, both before the host noticed the hang and while its monitor handles the loss.
// A device frozen before it heard the host's first keep-alive never lets its silent host go by
// itself: only the host's own ping check would end the link, which a 10 s watchdog puts 20 s
// or more into the freeze.
TEST(GateLoss, CloseOfAFrozenGateDeviceTakesOneBoundInAll) {
    struct Case {
        int intoFreezeMs;
        bool deviceLetsGo;
        testsupport::Settings settings;
    };
    const Case cases[] = {{3000, true, {}}, {12000, true, {}}, {3000, false, {{"TARVIK_WATCHDOG", "10000"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.intoFreezeMs << " ms into the freeze, device lets go: " << c.deviceLetsGo);
        const auto result =
            inChild("GateLossCloseWhileFrozen", c.settings,
                    {{"limitMs", 3000}, {"intoFreezeMs", c.intoFreezeMs}, {"deviceLetsGo", c.deviceLetsGo}}, 120s);
        ASSERT_TRUE(result.is_object());
        const auto closeMs = result["closeMs"].get<std::int64_t>();
        std::printf("close %d ms into the freeze (device lets go: %d): %lld ms\n", c.intoFreezeMs, c.deviceLetsGo,
                    static_cast<long long>(closeMs));
        EXPECT_LT(closeMs, 10000) << result["log"].get<std::string>();
    }
}

TARVIK_JSON_SCENARIO(GateLossSearchOfAQuietLoss) {
    Watched watched(1, true);
    std::mutex mutex;
    std::map<std::string, Clock::time_point> at;
    watched.device->setMaxReconnectionAttempts(1, [&](tavk::DeviceBase::ReconnectionStatus status) {
        std::lock_guard<std::mutex> lock(mutex);
        at.emplace(statusName(status), Clock::now());
        watched.recorder.add(std::string("step:") + statusName(status));
    });
    // Hung: the pings go stale. Gone from the network once the loss is reported (before the
    // search begins, on the monitor's thread): the search finds nothing.
    watched.pipeline->setDeviceStateCallback([&](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
        if (state == tavk::DeviceState::DISCONNECTED) watched.emulated->goAway(120000);
        watched.recorder.add(std::string("state:") + stateName(state));
    });
    watched.emulated->freeze();
    const bool failed = watched.waitFor("step:RECONNECT_FAILED", 1, 90000ms);
    auto answer = watched.result();
    answer["failed"] = failed;
    std::lock_guard<std::mutex> lock(mutex);
    if (failed && at.count("RECONNECTING"))
        answer["searchMs"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(at["RECONNECT_FAILED"] - at["RECONNECTING"]).count();
    return answer;
}

// A link lost to stale pings is searched for until the reconnection time-out (1 s) has passed
// since the attempt began, not that plus the two watchdog periods (3 s) of the ping check.
TEST(ReconnectSearch, EndsTheReconnectionTimeOutAfterTheAttemptBegan) {
    const auto result = inChild("GateLossSearchOfAQuietLoss",
                                {{"TARVIK_WATCHDOG", "1000"}, {"TARVIK_RECONNECT_TIMEOUT", "1000"}}, nullptr, 120s);
    ASSERT_TRUE(result.is_object());
    ASSERT_TRUE(result["failed"].get<bool>()) << result["log"].get<std::string>();
    EXPECT_TRUE(result.at("log").get<std::string>().find("ping was missed") != std::string::npos) << result["log"];
    EXPECT_GE(result["searchMs"].get<std::int64_t>(), 1000);
    EXPECT_LT(result["searchMs"].get<std::int64_t>(), 2500) << result["log"].get<std::string>();
}

}  // namespace
