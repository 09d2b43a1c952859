#pragma once
// An emulated booted device per test and sessions opened on it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"

namespace sessiontest {

inline void quietServices() {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        quietServices();
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profileName());
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
    }
    void TearDown() override { emulated.reset(); }

    virtual std::string profileName() const { return "qrnc2-poe"; }

    tavk::DeviceInfo info() const { return tavk::DeviceInfo(emulated->address()); }
    std::unique_ptr<tavk::Device> open() { return std::make_unique<tavk::Device>(info()); }
    tavk::emulator::Firmware& firmware() { return emulated->firmware(); }

    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
};

}  // namespace sessiontest
