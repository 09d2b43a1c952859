#pragma once
// An emulated device from a profile (optionally with other cameras or another platform) and a
// session on it, for node tests that need a device's answers.

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace tavk::test {

struct ProfileSession {
    explicit ProfileSession(const std::string& profile, const nlohmann::json& cameras = nullptr, int platformCode = 0) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        if (platformCode != 0) options.profile.platformCode = static_cast<std::uint32_t>(platformCode);
        if (!cameras.is_null()) {
            auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
            firmware["cameras"] = cameras;
            options.profile.firmwareJson = firmware.dump();
        }
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    ~ProfileSession() {
        device.reset();
        emulated.reset();
    }
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

}  // namespace tavk::test
