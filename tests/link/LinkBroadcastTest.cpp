#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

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

namespace {

void putLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A device on a loopback address of its own that answers a discovery request only after a
// while, as a loaded device does; -1 when no free address was found.
int lateAnswererSocket(std::string& address) {
    for (int last = 2; last < 250; ++last) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // beside the broadcast listeners
        address = "127.0.251." + std::to_string(last);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(11491);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return fd;
        close(fd);
    }
    return -1;
}

void answerLate(int fd, const std::string& id, std::chrono::milliseconds after) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    std::uint8_t request[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length) != 4) return;
    std::this_thread::sleep_for(after);
    std::uint8_t answer[48] = {};
    putLe32(answer, 4);  // the full form
    std::memcpy(answer + 4, id.data(), std::min<std::size_t>(id.size(), 32));
    putLe32(answer + 36, ZIP_RAIL_BOOTED);
    putLe32(answer + 40, ZIP_RAIL_TCP_IP);
    putLe32(answer + 44, ZIP_RAIL_MYRIAD_X);
    sendto(fd, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

}  // namespace

// A device looked for again at its address, with the address as a hint only (it may come back
// under another), is the one found when it answers in time, although another device of the same
// id answered the broadcast first: a host must not take over a stranger's device.
TEST(LinkBroadcast, TheDeviceAtAHintedAddressWinsOverAnEarlierAnswerOfTheSameId) {
    const char* inNamespace = std::getenv("TARVIK_IN_NETNS");
    if (inNamespace == nullptr || std::string(inNamespace) != "1")
        GTEST_SKIP() << "broadcasts run only inside scripts/netns-run.sh";
    linktest::initializeLinkLibrary();
    const std::string id = "TWIN" + std::to_string(getpid());
    DeviceOptions options;
    options.broadcast = true;
    options.profile.deviceId = id;
    EmulatedDevice other(options);

    std::string address;
    const int fd = lateAnswererSocket(address);
    ASSERT_GE(fd, 0) << "no free loopback address for the hinted device";
    std::thread hinted([&] { answerLate(fd, id, std::chrono::milliseconds(150)); });
    deviceDesc_t hint{};
    hint.protocol = ZIP_RAIL_TCP_IP;
    hint.state = ZIP_RAIL_BOOTED;
    hint.nameHintOnly = true;
    std::snprintf(hint.name, sizeof hint.name, "%s", address.c_str());
    std::snprintf(hint.mxid, sizeof hint.mxid, "%s", id.c_str());
    deviceDesc_t found{};
    const auto status = ZiprailFindFirstSuitableDevice(hint, &found);
    hinted.join();
    close(fd);
    ASSERT_EQ(status, ZIP_RAIL_SUCCESS);
    EXPECT_STREQ(found.name, address.c_str()) << "the other device is at " << other.address();

    // Without an answer from the hint, the other device of the id is found.
    const auto again = ZiprailFindFirstSuitableDevice(hint, &found);
    ASSERT_EQ(again, ZIP_RAIL_SUCCESS);
    EXPECT_EQ(std::string(found.name), other.address());
}
