#include <cstdlib>
#include <set>
#include <string>

#include "LinkFixture.hpp"

using tavk::emulator::DeviceOptions;
using tavk::emulator::EmulatedDevice;

// Runs only inside the private network namespace of scripts/netns-run.sh.
TEST(LinkBroadcast, FindsEveryEmulatedDeviceWithoutAnAddress) {
    const char* inNamespace = std::getenv("TARVIK_IN_NETNS");
    if (inNamespace == nullptr || std::string(inNamespace) != "1")
        GTEST_SKIP() << "broadcasts run only inside scripts/netns-run.sh";
    linktest::initializeLinkLibrary();
    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    std::set<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        DeviceOptions options;
        options.broadcast = true;
        options.profile.deviceId = "BCAST" + std::to_string(i) + std::to_string(getpid());
        devices.push_back(std::make_unique<EmulatedDevice>(options));
        expected.insert(devices.back()->address() + "/" + options.profile.deviceId);
    }
    deviceDesc_t wanted{};
    wanted.protocol = ZIP_RAIL_ANY_PROTOCOL;
    deviceDesc_t found[32];
    unsigned count = 0;
    ASSERT_EQ(ZiprailFindAllSuitableDevices(wanted, found, 32, &count, 500), ZIP_RAIL_SUCCESS);
    std::set<std::string> seen;
    for (unsigned i = 0; i < count; ++i) {
        const std::string key = std::string(found[i].name) + "/" + found[i].mxid;
        EXPECT_TRUE(seen.insert(key).second) << "repeated answer kept: " << key;
    }
    for (const auto& key : expected) EXPECT_TRUE(seen.count(key)) << key;

    // A name used as a hint asks that address and every network.
    deviceDesc_t hint{};
    hint.protocol = ZIP_RAIL_TCP_IP;
    hint.nameHintOnly = true;
    std::snprintf(hint.name, sizeof hint.name, "127.0.253.254");
    ASSERT_EQ(ZiprailFindAllSuitableDevices(hint, found, 32, &count, 500), ZIP_RAIL_SUCCESS);
    EXPECT_GE(count, 3u);
}
