#pragma once
// Emulated devices for the Depth node's selection table: a profile with its camera list, zoo
// and neural-depth / GPU flags edited per test, and a session on it.

#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"

namespace tavk::test {

struct DepthDeviceSpec {
    std::string profile = "qrnc4-stereo";
    int platformCode = 0;  ///< 0: the profile's; 2 QRNC2, 3 QRNC3, 4 QRNC4
    bool tofSocket = false;  ///< adds a ToF sensor on CAM_D
    bool stereoPair = true;  ///< false: only the colour camera is connected
    bool unevenPair = false;  ///< the right mono sensor is 1280 x 720
    nlohmann::json models;  ///< null: the profile's zoo
    std::optional<bool> neuralDepth;
    std::optional<bool> gpu;
};

struct DepthDevice {
    explicit DepthDevice(const DepthDeviceSpec& spec) {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        emulator::DeviceOptions options;
        options.profile = emulator::DeviceProfile::load(spec.profile);
        if (spec.platformCode != 0) options.profile.platformCode = static_cast<std::uint32_t>(spec.platformCode);
        auto firmware = nlohmann::json::parse(options.profile.firmwareJson);
        auto& cameras = firmware["cameras"];
        if (!spec.stereoPair) {
            nlohmann::json colourOnly = nlohmann::json::array();
            for (const auto& camera : cameras)
                if (camera.at("socket") == 0) colourOnly.push_back(camera);
            cameras = colourOnly;
        }
        if (spec.unevenPair) {
            for (auto& camera : cameras) {
                if (camera.at("socket") != 2) continue;
                camera["height"] = 720;
                camera["configs"] = {{{"width", 1280}, {"height", 720}, {"minFps", 1.0}, {"maxFps", 120.0}, {"type", 1}}};
            }
        }
        if (spec.tofSocket) {
            cameras.push_back({{"socket", 3},
                               {"sensorName", "IMX570"},
                               {"name", "tof"},
                               {"width", 1344},
                               {"height", 7244},
                               {"supportedTypes", {2}},
                               {"configs", {{{"width", 1344}, {"height", 7244}, {"minFps", 1.0}, {"maxFps", 60.0}, {"type", 2}}}}});
        }
        if (!spec.models.is_null()) firmware["supportedDeviceModels"] = spec.models;
        if (spec.neuralDepth) firmware["neuralDepthSupported"] = *spec.neuralDepth;
        if (spec.gpu) firmware["hasGPU"] = *spec.gpu;
        options.profile.firmwareJson = firmware.dump();
        emulated = std::make_unique<emulator::EmulatedDevice>(options);
        device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    }
    ~DepthDevice() {
        device.reset();
        emulated.reset();
    }
    std::unique_ptr<emulator::EmulatedDevice> emulated;
    std::shared_ptr<Device> device;
};

/// A QRNC4 with neural depth on, a GPU and the zoo given.
inline DepthDeviceSpec qrnc4Full(nlohmann::json models = {2, 3, 4, 7}) {
    DepthDeviceSpec spec;
    spec.models = std::move(models);
    spec.neuralDepth = true;
    spec.gpu = true;
    return spec;
}

}  // namespace tavk::test
