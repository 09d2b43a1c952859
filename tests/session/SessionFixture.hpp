#pragma once
// An emulated booted device per test and sessions opened on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"

namespace sessiontest {

/// "94 01 01" -> {0x94, 0x01, 0x01}
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

/// Ends a death-test child at once: sessions and emulated devices may still run threads, which
/// static destructors at a normal exit would pull the ground from under.
[[noreturn]] inline void leave(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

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
