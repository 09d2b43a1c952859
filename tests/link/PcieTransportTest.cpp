// The PCIe transport against the emulator's fake driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "BigTransfer.hpp"
#include "link/pcie/ZiprailPcie.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/FakePcieDriver.hpp"
#include "tavk/link/Ziprail.h"

using tavk::emulator::EmulatedDevice;
using tavk::emulator::FakePcieDriver;

namespace {

FakePcieDriver& driver() {
    static std::shared_ptr<FakePcieDriver> fake = [] {
        static ZiprailGlobalHandler_t handler{};
        ZiprailInitialize(&handler);
        ZiprailSetGlobalLogLevel(4);
        auto made = std::make_shared<FakePcieDriver>();
        ziprail::ZiprailUsePcieDriver(made);
        return made;
    }();
    return *fake;
}

int connect(const char* path) {
    ZiprailHandler_t handler{};
    handler.devicePath = path;
    handler.protocol = ZIP_RAIL_PCIE;
    return ZiprailConnect(&handler) == ZIP_RAIL_SUCCESS ? handler.linkId : -1;
}

}  // namespace

TEST(PcieLink, CarriesLargeTransfersBothWaysAndSplitsWritesAtFiveMiB) {
    auto& fake = driver();
    EmulatedDevice device;
    fake.addCard("/dev/fake-pcie0", device);
    const int hostLink = connect("/dev/fake-pcie0");
    ASSERT_GE(hostLink, 0);
    const int deviceLink = device.waitForLink(5000);
    ASSERT_GE(deviceLink, 0);
    linktest::transferBothWays(hostLink, deviceLink, 256u << 20, 4u << 20);

    // One 12 MiB packet reaches the driver as 5, 5 and 2 MiB.
    const size_t before = fake.writes("/dev/fake-pcie0").size();
    linktest::transferBothWays(hostLink, deviceLink, 12u << 20, 12u << 20);
    const auto writes = fake.writes("/dev/fake-pcie0");
    const std::vector<size_t> split = {5242880, 5242880, 2097152};
    EXPECT_NE(std::search(writes.begin() + static_cast<long>(before), writes.end(), split.begin(), split.end()),
              writes.end());

    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 2000), ZIP_RAIL_SUCCESS);
}

// The host's reset of a PCIe link only pings the device (its host does not reboot it that way);
// the link ends all the same.
TEST(PcieLink, ResetOfTheLinkOnlyPingsTheDevice) {
    EmulatedDevice device;
    driver().addCard("/dev/fake-pcie3", device);
    const int hostLink = connect("/dev/fake-pcie3");
    ASSERT_TRUE(hostLink >= 0 && device.waitForLink(5000) >= 0);
    EXPECT_EQ(ZiprailResetRemoteTimeout(static_cast<linkId_t>(hostLink), 2000), ZIP_RAIL_SUCCESS);
    ZiprailProfiling_t prof;
    EXPECT_NE(ZiprailGetProfilingData(static_cast<linkId_t>(hostLink), &prof), ZIP_RAIL_SUCCESS);
    // Once the device has read everything up to the link's end, a reset would have been counted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device.hasOpenLink() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(device.hasOpenLink());
    EXPECT_EQ(device.resets(), 0);
}

// A read that moves nothing means the card is gone: the link ends instead of spinning.
TEST(PcieLink, ZeroByteReadIsALostDevice) {
    auto& fake = driver();
    EmulatedDevice device;
    fake.addCard("/dev/fake-pcie1", device);
    const int hostLink = connect("/dev/fake-pcie1");
    ASSERT_GE(hostLink, 0);
    const int deviceLink = device.waitForLink(5000);
    ASSERT_GE(deviceLink, 0);
    fake.loseCard("/dev/fake-pcie1");
    // Something must arrive for the host's reader to notice. A host reader that was already
    // between two reads notices by itself, and the device's link then ends before this open.
    ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "wake", 64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ZiprailProfiling_t prof;
    while (ZiprailGetProfilingData(static_cast<linkId_t>(hostLink), &prof) == ZIP_RAIL_SUCCESS &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(ZiprailGetProfilingData(static_cast<linkId_t>(hostLink), &prof), ZIP_RAIL_SUCCESS);
}

TEST(PcieBoot, StatusTwoWaitsThreeSecondsAndResetsFirst) {
    auto& fake = driver();
    EmulatedDevice device;
    for (uint32_t status : {2u, 0u}) {
        SCOPED_TRACE(status);
        const std::string path = "/dev/fake-pcie-boot" + std::to_string(status);
        fake.addCard(path, device, status);
        deviceDesc_t desc{};
        desc.protocol = ZIP_RAIL_PCIE;
        std::snprintf(desc.name, sizeof desc.name, "%s", path.c_str());
        const char image[] = "image";
        ASSERT_EQ(ZiprailBootFirmware(&desc, image, sizeof image), ZIP_RAIL_SUCCESS);
        const auto controls = fake.controls(path);
        std::vector<uint32_t> codes;
        for (const auto& c : controls) codes.push_back(c.code);
        if (status == 2) {
            ASSERT_EQ(codes, (std::vector<uint32_t>{ziprail::PCIE_CONTROL_STATUS, ziprail::PCIE_CONTROL_RESET,
                                                    ziprail::PCIE_CONTROL_BOOT}));
            EXPECT_GE(controls[1].at - controls[0].at, std::chrono::milliseconds(3000));
        } else {
            EXPECT_EQ(codes, (std::vector<uint32_t>{ziprail::PCIE_CONTROL_STATUS, ziprail::PCIE_CONTROL_BOOT}));
        }
    }
}

TEST(PcieDriverCalls, MissingCardAndInvalidHandle) {
    driver();
    pciePlatformState_t state = PCIE_PLATFORM_BOOTED;
    EXPECT_EQ(pcie_get_device_state("/dev/no-such-card", &state), -1);
    EXPECT_EQ(state, PCIE_PLATFORM_ANY_STATE);
    testing::internal::CaptureStdout();
    ZiprailSetGlobalLogLevel(3);
    EXPECT_EQ(pcie_close(reinterpret_cast<void*>(static_cast<intptr_t>(-1))), -2);
    ZiprailSetGlobalLogLevel(4);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid device handle"), std::string::npos);
}
