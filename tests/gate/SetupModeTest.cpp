// Whether a device waits in its gate's setup mode, asked by its address before any session.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/LibraryLogCapture.hpp"
#include "tavk/device/DeviceBase.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace {

std::unique_ptr<tavk::emulator::EmulatedDevice> setupModeDevice(const char* profile, ZiprailDeviceState_t state) {
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load(profile);
    options.profile.state = state;
    return std::make_unique<tavk::emulator::EmulatedDevice>(options);
}

}  // namespace

TEST(DeviceSetupMode, OnlyAGateInSetupModeAnswersTrueAndABootedDeviceIsNotFound) {
    LibraryLogCapture log;
    auto setup = setupModeDevice("qrnc4-gate", ZIP_RAIL_GATE_SETUP);
    auto gate = setupModeDevice("qrnc4-gate", ZIP_RAIL_GATE);
    auto booted = setupModeDevice("qrnc2-poe", ZIP_RAIL_BOOTED);

    EXPECT_EQ(tavk::DeviceBase::isInSetupMode(setup->address()), std::optional<bool>(true));
    EXPECT_TRUE(log.contains("debug isInSetupMode() resolved device info: DeviceInfo(name=" + setup->address() +
                             ", deviceId=18443010C1E5A70F00, ZIP_RAIL_GATE_SETUP, ZIP_RAIL_TCP_IP, ZIP_RAIL_QRNC4, "
                             "ZIP_RAIL_SUCCESS)\n"))
        << log.text();

    EXPECT_EQ(tavk::DeviceBase::isInSetupMode(gate->address()), std::optional<bool>(false));
    EXPECT_TRUE(log.contains("isInSetupMode() resolved device info: DeviceInfo(name=" + gate->address() +
                             ", deviceId=18443010C1E5A70F00, ZIP_RAIL_GATE, "))
        << log.text();

    // A booted device is taken by a session already: the lookup does not find it, and nothing is logged.
    EXPECT_EQ(tavk::DeviceBase::isInSetupMode(booted->address()), std::nullopt);
    EXPECT_FALSE(log.contains("DeviceInfo(name=" + booted->address() + ","));
}
