#pragma once
// An emulated device from a profile (optionally with other cameras, another platform or other
// firmware keys) and a session on it, for node tests that need a device's answers.

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"

namespace tavk::test {

struct ProfileSession {
    /// `firmware` keys replace the profile's firmware keys of the same name.
    explicit ProfileSession(const std::string& profile, const nlohmann::json& cameras = nullptr, int platformCode = 0,
                            const nlohmann::json& firmware = nlohmann::json::object()) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(profile);
        if (platformCode != 0) options.profile.platformCode = static_cast<std::uint32_t>(platformCode);
        auto merged = options.profile.firmwareJson.empty() ? nlohmann::json::object()
                                                           : nlohmann::json::parse(options.profile.firmwareJson);
        if (!cameras.is_null()) merged["cameras"] = cameras;
        merged.update(firmware);
        options.profile.firmwareJson = merged.dump();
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
