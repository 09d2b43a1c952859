// Sessions that need a namespace: a device at a non-loopback address (the Ethernet speed
// check) and searches that broadcast. Runs only inside scripts/netns-run.sh.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "session/SessionFixture.hpp"
#include "tavk/pipeline/Pipeline.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;

bool inNamespace() {
    const char* value = std::getenv("TARVIK_IN_NETNS");
    return value != nullptr && std::string(value) == "1";
}

class SessionNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inNamespace()) GTEST_SKIP() << "runs only inside scripts/netns-run.sh";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sessiontest::quietServices();
    }

    std::unique_ptr<emulator::EmulatedDevice> device(const std::string& profile, const std::string& address,
                                                     const std::string& idSuffix, bool broadcast,
                                                     ZiprailDeviceState_t state = ZIP_RAIL_BOOTED) {
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        options.profile.state = state;
        options.profile.deviceId = "N" + std::to_string(getpid()) + idSuffix;
        options.address = address;
        options.broadcast = broadcast;
        return std::make_unique<emulator::EmulatedDevice>(options);
    }
};

TEST_F(SessionNetns, SlowEthernetLinkIsWarnedAbout) {
    auto emulated = device("qrnc2-poe", "10.77.0.2", "E", false);
    emulated->firmware().setHandler("getEthernetLinkSpeed",
                                    [](const nlohmann::json&, emulator::CallContext&) { return emulator::ok(100); });
    testing::internal::CaptureStdout();
    {
        Device session(DeviceInfo("10.77.0.2"));
        ASSERT_TRUE(emulated->firmware().waitForCall("getEthernetLinkSpeed", 2000));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    const auto calls = emulated->firmware().calls("getEthernetLinkSpeed");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, nlohmann::json::array({"10.77.0.2"}));
    EXPECT_NE(printed.find("Ethernet link speed is 100 Mbit/s (100 Mbit/s or below)"), std::string::npos) << printed;

    // 1000 Mbit/s, and a speed the device cannot tell (0), give no warning.
    for (int speed : {1000, 0}) {
        emulated->firmware().setHandler("getEthernetLinkSpeed", [speed](const nlohmann::json&, emulator::CallContext&) {
            return emulator::ok(speed);
        });
        testing::internal::CaptureStdout();
        { Device session(DeviceInfo("10.77.0.2")); }
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("Mbit/s (100 Mbit/s or below)"), std::string::npos);
    }
}

TEST_F(SessionNetns, ConstructorFromADeviceId) {
    auto emulated = device("qrnc2-poe", "", "I", true);
    const std::string id = "N" + std::to_string(getpid()) + "I";
    Device byId(id);
    EXPECT_EQ(byId.getMxId(), id);
    EXPECT_EQ(byId.getDeviceInfo().name, emulated->address());
    EXPECT_EQ(byId.getDeviceInfo().state, ZIP_RAIL_BOOTED);
}

// Death-test children run the test body again up to their statement, so every device here
// takes a free address and an id of its own process.
TEST_F(SessionNetns, NoAvailableDevices) {
    EXPECT_EXIT(
        {
            setenv("TARVIK_DEVICE_MXID_LIST", "NO-SUCH-DEVICE", 1);
            setenv("TARVIK_SEARCH_TIMEOUT", "300", 1);
            try {
                Device none;
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                sessiontest::leave(0);
            }
            sessiontest::leave(1);
        },
        testing::ExitedWithCode(0), "No available devices\n");
    // Only a device no new session may take (its gate runs a session): connected, but in use.
    auto busy = device("qrnc4-poe", "", "G", true, ZIP_RAIL_GATE_BOOTED);
    EXPECT_EXIT(
        {
            const std::string busyId = "N" + std::to_string(getpid()) + "G";
            setenv("TARVIK_DEVICE_MXID_LIST", busyId.c_str(), 1);
            setenv("TARVIK_SEARCH_TIMEOUT", "2500", 1);
            const auto start = std::chrono::steady_clock::now();
            try {
                Device none;
            } catch (const std::runtime_error& e) {
                const bool waited = std::chrono::steady_clock::now() - start >= 2400ms;
                std::fprintf(stderr, "%s %s\n", e.what(), waited ? "waited" : "early");
                sessiontest::leave(0);
            }
            sessiontest::leave(1);
        },
        testing::ExitedWithCode(0), "No available devices \\(1 connected, but in use\\) waited");
}

// A pipeline made with a default device takes the first available one: here the booted
// emulated device, which the search takes through its last broadcast for booted devices.
TEST_F(SessionNetns, PipelineWithADefaultDeviceFindsIt) {
    // Made in the child only, so no other device answers its broadcasts.
    EXPECT_EXIT(
        {
            auto emulated = device("qrnc4-poe", "", "P", true);
            setenv("TARVIK_SEARCH_TIMEOUT", "300", 1);
            try {
                Pipeline p(true);
                const auto found = p.getDefaultDevice();
                const bool same = found->getMxId() == "N" + std::to_string(getpid()) + "P" &&
                                  found->getDeviceInfo().name == emulated->address();
                std::fprintf(stderr, "%s\n", same ? "found" : found->getDeviceInfo().toString().c_str());
                sessiontest::leave(same ? 0 : 1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            sessiontest::leave(1);
        },
        testing::ExitedWithCode(0), "found");
}

}  // namespace
