// Session start-up against the emulated booted firmware: the calls and argument bytes it
// sends, the watchdog and its variables, time-sync replies and the failures of start-up.

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include "session/SessionFixture.hpp"
#include "tavk/emulator/Bootloader.hpp"
#include "tavk/link/Ziprail.h"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using sessiontest::SessionTest;
using Bytes = std::vector<std::uint8_t>;
using FractionalMs = std::chrono::duration<double, std::milli>;

msgpack::object_handle arguments(const emulator::RecordedCall& call) {
    auto handle = msgpack::unpack(reinterpret_cast<const char*>(call.request.data()), call.request.size());
    return handle;
}

const msgpack::object& argument(const msgpack::object_handle& h, std::size_t i) {
    return h.get().via.array.ptr[3].via.array.ptr[i];
}

std::size_t argumentCount(const msgpack::object_handle& h) {
    return h.get().via.array.ptr[3].via.array.size;
}

TEST_F(SessionTest, StartupSendsTheConfigurationCallsInOrderWithTheirArguments) {
    DeviceBase::Config config;
    config.deviceLogLevel = LogLevel::DEBUG;
    Device device(config, info());
    ASSERT_TRUE(firmware().waitForCall("onInit", 5000));
    std::vector<emulator::RecordedCall> calls = firmware().calls();
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.name);
    const std::vector<std::string> expected = {"setLogLevel", "setSystemInformationLoggingRate", "enableCrashDump",
                                               "setTimesync", "onInit"};
    ASSERT_EQ(names, expected);  // a loopback device is not asked for its Ethernet speed

    const auto level = arguments(calls[0]);
    ASSERT_EQ(argumentCount(level), 1u);
    EXPECT_EQ(argument(level, 0).as<int>(), 1);
    // The rate travels as float32 1.0.
    EXPECT_EQ(Bytes(calls[1].request.end() - 6, calls[1].request.end()), (Bytes{0x91, 0xCA, 0x3F, 0x80, 0x00, 0x00}));
    const auto crash = arguments(calls[2]);
    EXPECT_EQ(argument(crash, 0).type, msgpack::type::BOOLEAN);
    EXPECT_TRUE(argument(crash, 0).as<bool>());
    const auto timesync = arguments(calls[3]);
    ASSERT_EQ(argumentCount(timesync), 3u);
    EXPECT_EQ(argument(timesync, 0).as<std::int64_t>(), 5000);
    EXPECT_EQ(argument(timesync, 1).as<int>(), 10);
    EXPECT_EQ(argument(timesync, 2).type, msgpack::type::BOOLEAN);
    EXPECT_TRUE(argument(timesync, 2).as<bool>());
    EXPECT_EQ(calls[4].request.back(), 0x90);  // onInit: an empty argument array

    const auto state = device.getDeviceInfo();
    EXPECT_EQ(state.state, ZIP_RAIL_BOOTED);
    EXPECT_EQ(state.protocol, ZIP_RAIL_TCP_IP);
    EXPECT_EQ(device.getPlatform(), Platform::QRNC2);
    EXPECT_EQ(device.getLogOutputLevel(), LogLevel::DEBUG);
}

TEST_F(SessionTest, TimesyncProbesGetTheirReceiveTime) {
    auto device = open();
    // Generous: the burst comes at once on an idle machine, but a loaded one may hold it back.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (firmware().timesyncSamples().size() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto samples = firmware().timesyncSamples();
    ASSERT_GE(samples.size(), 10u);  // the burst that setTimesync(5000, 10, true) asks for
    const auto probe = firmware().probeTimesync();
    ASSERT_TRUE(probe.has_value());
    samples.push_back(*probe);
    std::int64_t previous = 0;
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.replySize, 16u);
        EXPECT_GE(sample.replyNsec, 0);
        EXPECT_LT(sample.replyNsec, 1000000000);
        // The host's steady clock, read when the probe arrived: after it was sent, soon after.
        const auto sent = std::chrono::duration_cast<std::chrono::nanoseconds>(sample.sent.time_since_epoch()).count();
        const std::int64_t received = sample.replySec * 1000000000 + sample.replyNsec;
        EXPECT_GE(received, sent);
        EXPECT_LT(received - sent, 500000000);
        EXPECT_GE(received, previous);
        previous = received;
    }
}

TEST_F(SessionTest, WatchdogPacketsOverTcpComeEverySecond) {
    auto device = open();
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    while (firmware().watchdogPackets().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto packets = firmware().watchdogPackets();
    ASSERT_GE(packets.size(), 3u);
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const auto gap = packets[i] - packets[i - 1];
        EXPECT_GT(gap, 900ms);
        EXPECT_LT(gap, 1300ms);
    }
    EXPECT_FALSE(device->isClosed());
}

TEST_F(SessionTest, FailedConfigurationClosesTheSessionBeforeThrowing) {
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "not ready";
    firmware().setFault("onInit", refuse);
    try {
        open();
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "RPC 'onInit' failed: not ready");
    }
    // The link went with the session.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (emulated->hasOpenLink() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(emulated->hasOpenLink());
}

TEST_F(SessionTest, DangerousIrOverrideOnlyOnQrnc2) {
    DeviceBase::Config config;
    config.dangerousIrPowerOverride = true;
    Device device(config, info());
    EXPECT_EQ(firmware().calls("enableDangerousIrPowerOverride").size(), 1u);
}

class Qrnc4Session : public SessionTest {
    std::string profileName() const override { return "qrnc4-poe"; }
};

TEST_F(Qrnc4Session, DangerousIrOverrideIsRefusedElsewhere) {
    DeviceBase::Config config;
    config.dangerousIrPowerOverride = true;
    try {
        Device device(config, info());
        FAIL() << "opened";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "dangerousIrPowerOverride is only supported on QRNC2");
    }
    EXPECT_TRUE(firmware().calls("enableDangerousIrPowerOverride").empty());
}

class BootloaderSession : public SessionTest {
    std::string profileName() const override { return "qrnc2-poe-bootloader"; }
};

// The device is booted from memory through its bootloader with the firmware image and the
// session's board configuration, and the session runs on the booted device.
TEST_F(BootloaderSession, DeviceInItsBootloaderIsBootedFromMemory) {
    DeviceBase::Config config;
    config.board.watchdogInitialDelayMs = 4321;
    {
        Device device(config, info());
        ASSERT_TRUE(device.getBootloaderVersion().has_value());
        EXPECT_EQ(device.getBootloaderVersion()->toString(), "0.0.20+5c9e1a2b");
        EXPECT_EQ(device.getDeviceInfo().state, ZIP_RAIL_BOOTED);
        const auto boot = emulated->bootloader().lastMemoryBoot();
        EXPECT_TRUE(boot.booted) << boot.error;
        EXPECT_EQ(boot.imageKind, "device");
        ASSERT_TRUE(boot.board.has_value());
        EXPECT_EQ(boot.board->watchdogInitialDelayMs, 4321u);
        EXPECT_EQ(boot.packets, 1u);
        EXPECT_FALSE(firmware().calls("setLogLevel").empty());
        EXPECT_EQ(emulated->state(), ZIP_RAIL_BOOTED);
    }
    // Closing the session resets the device: it waits in its bootloader again.
    EXPECT_TRUE(emulated->waitForState(ZIP_RAIL_BOOTLOADER, 10000)) << emulated->state();
}

class FlashBootedSession : public SessionTest {
    std::string profileName() const override { return "qrnc2-poe-flash-booted"; }
};

// A device running its flashed application is rebooted into its bootloader first.
TEST_F(FlashBootedSession, IsRebootedIntoItsBootloaderAndBootedFromMemory) {
    {
        Device device(info());
        EXPECT_EQ(emulated->bootloaderRequests(), 1);
        ASSERT_TRUE(device.getBootloaderVersion().has_value());
        EXPECT_EQ(device.getBootloaderVersion()->toStringSemver(), "0.0.29");
        EXPECT_TRUE(emulated->bootloader().lastMemoryBoot().booted);
        EXPECT_FALSE(firmware().calls("onInit").empty());
    }
    EXPECT_TRUE(emulated->waitForState(ZIP_RAIL_BOOTED_NON_EXCLUSIVE, 10000)) << emulated->state();
}

// Watchdog variables are read once per process: each case runs in a child of its own.
class WatchdogEnvironment : public SessionTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SessionTest::SetUp();
    }
    // Exits 0 when `check` holds for the watchdog packets seen within `window` of opening.
    void expectInChild(const std::map<std::string, std::string>& env, std::chrono::milliseconds window,
                       const std::function<bool(Device&, const std::vector<std::chrono::steady_clock::time_point>&)>&
                           check) {
        EXPECT_EXIT(
            {
                for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
                auto device = open();
                std::this_thread::sleep_for(window);
                const auto packets = firmware().watchdogPackets();
                std::fprintf(stderr, "%zu watchdog packets\n", packets.size());
                sessiontest::leave(check(*device, packets) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
};

// With a 60 s time-out the watchdog writes every 15 s: a close that waited for its next round
// would take seconds, one that wakes it takes a few milliseconds, which leaves room for a
// loaded machine or a sanitizer.
TEST_F(WatchdogEnvironment, ClosingWakesTheWatchdogAtOnce) {
    expectInChild({{"TARVIK_WATCHDOG", "60000"}}, 50ms, [](Device& device, const auto&) {
        const auto start = std::chrono::steady_clock::now();
        device.close();
        const double ms = FractionalMs(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "closed in %.1f ms\n", ms);
        return ms < 5000 && device.isClosed();
    });
}

TEST_F(WatchdogEnvironment, DisabledCustomAndTinyPeriods) {
    auto none = [](Device& device, const auto& packets) { return packets.empty() && !device.isClosed(); };
    expectInChild({{"TARVIK_WATCHDOG", "0"}}, 300ms, none);
    expectInChild({{"TARVIK_DEBUGGER", "1"}}, 300ms, none);
    // 400 ms over TCP/IP: a packet every 100 ms.
    expectInChild({{"TARVIK_WATCHDOG", "400"}}, 650ms, [](Device&, const auto& packets) {
        if (packets.size() < 4) return false;
        std::vector<std::chrono::steady_clock::duration> gaps;
        for (std::size_t i = 1; i < packets.size(); ++i) gaps.push_back(packets[i] - packets[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        const auto median = gaps[gaps.size() / 2];
        return median >= 90ms && median < 160ms;
    });
    // 1 ms would give a period of 0 ms, a loop flooding the link: it is held at 1 ms. (With so
    // short a time-out the monitor may well drop the session: only the pace is checked.)
    EXPECT_EXIT(
        {
            setenv("TARVIK_WATCHDOG", "1", 1);
            try {
                auto device = open();
                std::this_thread::sleep_for(300ms);
            } catch (const std::exception&) {
            }
            // On a loaded machine the monitor can drop the session before a second packet:
            // fewer packets are no flood.
            const auto packets = firmware().watchdogPackets();
            if (packets.size() < 2) sessiontest::leave(0);
            const double ms = FractionalMs(packets.back() - packets.front()).count();
            std::fprintf(stderr, "%zu watchdog packets in %.1f ms\n", packets.size(), ms);
            // Two or three packets a moment apart say nothing of the pace: allow that much jitter.
            sessiontest::leave(static_cast<double>(packets.size() - 1) <= 1.5 * ms + 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST_F(SessionTest, StringConstructorsTakeAnAddressOrAnId) {
    Device byAddress(emulated->address());
    EXPECT_EQ(byAddress.getDeviceInfo().name, emulated->address());
    EXPECT_EQ(byAddress.getDeviceInfo().deviceId, "14442C10D13EABCE00");
    byAddress.close();
    // How the other forms are read (searching for them needs broadcasts: see the netns tests).
    const DeviceInfo path("1.3");
    EXPECT_EQ(path.name, "1.3");
    EXPECT_EQ(path.protocol, ZIP_RAIL_ANY_PROTOCOL);
    const DeviceInfo id("14442C10D13EABCE00");
    EXPECT_TRUE(id.name.empty());
    EXPECT_EQ(id.deviceId, "14442C10D13EABCE00");
}

// A device asked for by an address nobody answers on: the error says what was searched for and
// how long; a malformed address is refused before any search.
TEST(StartupSearch, TheErrorNamesWhatWasSearchedFor) {
    // The child constructs a Device, which starts the library's threads: it is a fresh run of
    // this program, not a fork of it and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TARVIK_SEARCH_TIMEOUT", "300", 1);
            try {
                Device device("127.0.0.251");
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                sessiontest::leave(0);
            }
            sessiontest::leave(1);
        },
        testing::ExitedWithCode(0),
        "Cannot find any device with given deviceInfo\nNo device with name '127\\.0\\.0\\.251' \\(ZIP_RAIL_TCP_IP\\) "
        "answered within 300 ms \\(TARVIK_SEARCH_TIMEOUT\\)\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Device("127.0.0"), std::invalid_argument);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "refused without searching";
}

// A search time that is no number, or beyond int, once made every searching constructor throw.
TEST_F(WatchdogEnvironment, SearchTimeoutVariableNeverBreaksAConstructor) {
    for (const char* value : {"abc", "99999999999", "2500ms"}) {
        EXPECT_EXIT(
            {
                setenv("TARVIK_SEARCH_TIMEOUT", value, 1);
                Device device(emulated->address());
                sessiontest::leave(device.getMxId() == "14442C10D13EABCE00" ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << value;
    }
}

// The board configuration holds these times unsigned, where -5 would be about 49 days: a negative
// value is refused with a warning naming it, and the default watchdog keeps running.
TEST_F(WatchdogEnvironment, NegativeTimesAreRefusedAndTheDefaultWatchdogKept) {
    for (const char* name : {"TARVIK_WATCHDOG", "TARVIK_WATCHDOG_INITIAL_DELAY"}) {
        EXPECT_EXIT(
            {
                setenv(name, "-5", 1);
                dup2(STDERR_FILENO, STDOUT_FILENO);  // the session logs to the console: let the check see it
                auto device = open();
                // The writer's first packet follows the open at once; the bound is for a loaded machine.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (firmware().watchdogPackets().empty() && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                sessiontest::leave(!device->isClosed() && !firmware().watchdogPackets().empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), std::string(name) + " value invalid: negative milliseconds -5")
            << name;
    }
}

// Numbers beyond int in the session's other variables are warned about and ignored, like words.
TEST_F(WatchdogEnvironment, SessionVariablesBeyondIntNeverBreakAConstructor) {
    for (const char* name :
         {"TARVIK_WATCHDOG", "TARVIK_WATCHDOG_INITIAL_DELAY", "TARVIK_DEBUG", "TARVIK_RECONNECT_TIMEOUT"}) {
        EXPECT_EXIT(
            {
                setenv(name, "99999999999", 1);
                Device device(emulated->address());
                sessiontest::leave(device.isClosed() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "")
            << name;
    }
}

}  // namespace
