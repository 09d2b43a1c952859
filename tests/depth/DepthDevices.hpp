#pragma once
// Emulated devices for the Depth node's selection table: a profile with its camera list, zoo
// and neural-depth / GPU flags edited per test, and a session on it.

#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"

namespace tavk::test {

struct DepthDeviceSpec {
    std::string profile = "qrnc4-stereo";
    int platformCode = 0;  ///< 0: the profile's; 2 QRNC2, 3 QRNC3, 4 QRNC4
    bool tofSocket = false;  ///< adds a ToF sensor on CAM_D, calibrated beside the colour camera
    bool stereoPair = true;  ///< false: only the colour camera is connected
    bool unevenPair = false;  ///< the right mono sensor is 1280 x 720
    nlohmann::json models;  ///< null: the profile's zoo
    std::optional<bool> neuralDepth;
    std::optional<bool> gpu;
    std::optional<float> maxFps;  ///< every sensor mode's highest rate, for a rate beyond the sensors'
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
            // Its 640 x 480 depth lens, 2.25 cm right of and 1 cm below the left camera, looking the
            // same way; chained to the left camera, so the calibration keeps a single chain head.
            auto& calibration = firmware["calibration"];
            if (calibration.is_object() && calibration.contains("cameraData")) {
                const std::vector<double> noDistortion(14, 0.0);
                calibration["cameraData"].push_back(
                    {3,
                     {{"cameraType", 0},
                      {"width", 640},
                      {"height", 480},
                      {"specHfovDeg", 65.2},
                      {"lensPosition", 0},
                      {"intrinsicMatrix", {{500.0, 0.0, 320.0}, {0.0, 500.0, 240.0}, {0.0, 0.0, 1.0}}},
                      {"distortionCoeff", noDistortion},
                      {"extrinsics",
                       {{"rotationMatrix", {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
                        {"translation", {{"x", 2.25}, {"y", 1.0}, {"z", 0.0}}},
                        {"specTranslation", {{"x", 2.25}, {"y", 1.0}, {"z", 0.0}}},
                        {"toCameraSocket", 1},
                        {"lengthUnit", 1},
                        {"toDeviceId", ""}}}}});
            }
        }
        if (!spec.models.is_null()) firmware["supportedDeviceModels"] = spec.models;
        if (spec.neuralDepth) firmware["neuralDepthSupported"] = *spec.neuralDepth;
        if (spec.gpu) firmware["hasGPU"] = *spec.gpu;
        if (spec.maxFps)
            for (auto& camera : cameras)
                for (auto& config : camera["configs"]) config["maxFps"] = *spec.maxFps;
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
