// Queries answered from the device profile (its "firmware" object) or from built-in defaults.
#include "tavk/common/CameraFeatures.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"
#include "tavk/properties/DeviceProperties.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::emulator {
namespace {

using nlohmann::json;

CameraSensorConfig mode(int width, int height, float maxFps, CameraSensorType type) {
    CameraSensorConfig config;
    config.width = width;
    config.height = height;
    config.minFps = 1.0f;
    config.maxFps = maxFps;
    config.fov = Rect{0, 0, static_cast<float>(width), static_cast<float>(height)};
    config.type = type;
    return config;
}

CameraFeatures camera(CameraBoardSocket socket, const char* sensor, const char* name, int width, int height,
                      CameraSensorType type, bool autofocus) {
    CameraFeatures features;
    features.socket = socket;
    features.sensorName = sensor;
    features.name = name;
    features.width = width;
    features.height = height;
    features.supportedTypes = {type};
    features.hasAutofocus = autofocus;
    features.hasAutofocusIC = autofocus;
    features.configs = {mode(width, height, 30.0f, type), mode(width / 2, height / 2, 60.0f, type)};
    return features;
}

// A colour camera between two mono cameras, as on the common stereo boards.
json defaultCameras() {
    const std::vector<CameraFeatures> cameras = {
        camera(CameraBoardSocket::CAM_A, "IMX378", "color", 4056, 3040, CameraSensorType::COLOR, true),
        camera(CameraBoardSocket::CAM_B, "OV9282", "left", 1280, 800, CameraSensorType::MONO, false),
        camera(CameraBoardSocket::CAM_C, "OV9282", "right", 1280, 800, CameraSensorType::MONO, false)};
    return cameras;
}

// The cameras and IMU "overrideCameraFeatures" installed (a replayed recording's), if any.
json overridden(const CallContext& c, std::size_t index) {
    const auto settings = c.firmware.settings();
    const auto found = settings.find("overriddenCameraFeatures");
    if (found == settings.end() || !found->is_array() || found->size() <= index) return nullptr;
    return found->at(index);
}

// A profile names a camera by its main facts; the rest (modes, flags) is filled in.
json cameras(const CallContext& c) {
    if (auto replaced = overridden(c, 0); !replaced.is_null()) return replaced;
    if (!c.profile.contains("cameras")) return defaultCameras();
    json all = json::array();
    for (const auto& entry : c.profile.at("cameras")) {
        const auto types = entry.value("supportedTypes", json::array({0}));
        json full = camera(static_cast<CameraBoardSocket>(entry.value("socket", 0)),
                           entry.value("sensorName", std::string()).c_str(), entry.value("name", std::string()).c_str(),
                           entry.value("width", 1920), entry.value("height", 1080),
                           static_cast<CameraSensorType>(types.empty() ? 0 : types.at(0).get<int>()),
                           entry.value("hasAutofocus", false));
        json given = entry;
        if (given.contains("configs")) {
            // Sensor modes name their size and rates; the rest takes the firmware's defaults.
            json configs = json::array();
            for (const auto& config : given.at("configs")) {
                json mode_ = mode(config.value("width", 0), config.value("height", 0), config.value("maxFps", 30.0f),
                                  static_cast<CameraSensorType>(config.value("type", 0)));
                mode_.update(config);
                configs.push_back(mode_);
            }
            given["configs"] = configs;
        }
        full.update(given);
        all.push_back(full);
    }
    return all;
}

json memory(const CallContext& c, const char* key, std::int64_t total, std::int64_t used) {
    if (c.profile.contains("memory") && c.profile.at("memory").contains(key)) return c.profile.at("memory").at(key);
    return MemoryInfo{total - used, used, total};
}

json cpu(const CallContext& c, const char* key, float average) {
    if (c.profile.contains("cpu") && c.profile.at("cpu").contains(key)) return c.profile.at("cpu").at(key);
    return CpuUsage{average, 1000};
}

std::string version(const CallContext& c, const char* key, const char* fallback) {
    if (c.profile.contains("versions")) return c.profile.at("versions").value(key, std::string(fallback));
    return fallback;
}

}  // namespace

void addQueryCalls(Firmware& fw) {
    fw.setHandler("getMxId", [](const json&, CallContext& c) { return ok(c.profile.value("deviceId", "")); });
    fw.setHandler("getChipTemperature", [](const json&, CallContext& c) {
        return ok(c.profile.value("chipTemperature", json(ChipTemperature{41.5f, 42.0f, 40.25f, 43.75f, 41.875f})));
    });
    fw.setHandler("getDdrUsage", [](const json&, CallContext& c) { return ok(memory(c, "ddr", 1 << 30, 300 << 20)); });
    fw.setHandler("getCmxUsage", [](const json&, CallContext& c) { return ok(memory(c, "cmx", 2 << 20, 1 << 20)); });
    fw.setHandler("getLeonCssHeapUsage",
                  [](const json&, CallContext& c) { return ok(memory(c, "leonCssHeap", 64 << 20, 8 << 20)); });
    fw.setHandler("getLeonMssHeapUsage",
                  [](const json&, CallContext& c) { return ok(memory(c, "leonMssHeap", 32 << 20, 4 << 20)); });
    fw.setHandler("getLeonCssCpuUsage", [](const json&, CallContext& c) { return ok(cpu(c, "leonCss", 0.25f)); });
    fw.setHandler("getLeonMssCpuUsage", [](const json&, CallContext& c) { return ok(cpu(c, "leonMss", 0.125f)); });
    fw.setHandler("getProcessMemoryUsage",
                  [](const json&, CallContext& c) { return ok(c.profile.value("processMemoryUsage", 123456789)); });
    fw.setHandler("getEmmcMemorySize",
                  [](const json&, CallContext& c) { return ok(c.profile.value("emmcMemorySize", std::int64_t(0))); });
    fw.setHandler("getConnectedCameraFeatures", [](const json&, CallContext& c) { return ok(cameras(c)); });
    fw.setHandler("getConnectedCameras", [](const json&, CallContext& c) {
        json sockets = json::array();
        for (const auto& cam : cameras(c)) sockets.push_back(cam.at("socket"));
        return ok(sockets);
    });
    fw.setHandler("getCameraSensorNames", [](const json&, CallContext& c) {
        json names = json::array();
        for (const auto& cam : cameras(c)) names.push_back(json::array({cam.at("socket"), cam.at("sensorName")}));
        return ok(names);
    });
    fw.setHandler("getConnectedIMU", [](const json&, CallContext& c) {
        if (auto replaced = overridden(c, 1); replaced.is_string()) return ok(replaced);
        return ok(c.profile.value("imu", "BMI270"));
    });
    fw.setHandler("getIMUFirmwareVersion",
                  [](const json&, CallContext& c) { return ok(version(c, "imuFirmware", "0.0.0")); });
    fw.setHandler("getEmbeddedIMUFirmwareVersion",
                  [](const json&, CallContext& c) { return ok(version(c, "embeddedImuFirmware", "0.0.0")); });
    fw.setHandler("getOSVersion", [](const json&, CallContext& c) { return ok(version(c, "os", "1.0.0")); });
    fw.setHandler("getIMUFirmwareUpdateStatus", [](const json&, CallContext&) { return ok(json::array({true, 100.0f})); });
    fw.setHandler("getIrDrivers", [](const json&, CallContext& c) {
        return ok(c.profile.value("irDrivers", json::array()));
    });
    fw.setHandler("getConnectionInterfaces", [](const json&, CallContext& c) {
        return ok(c.profile.value("connectionInterfaces", json::array({1})));
    });
    fw.setHandler("getExternalFrameSyncRole", [](const json&, CallContext& c) {
        // A role set by the host wins over the profile's wiring.
        return ok(c.firmware.settings().value("externalFrameSyncRole", c.profile.value("frameSyncRole", json(-1))));
    });
    fw.setHandler("getSupportedDeviceModels", [](const json&, CallContext& c) {
        return ok(c.profile.value("supportedDeviceModels", json::array()));
    });
    fw.setHandler("getUsbSpeed", [](const json&, CallContext& c) { return ok(c.profile.value("usbSpeed", 0)); });
    fw.setHandler("getZiprailChunkSize", [](const json&, CallContext& c) {
        return ok(c.firmware.settings().value("ziprailChunkSize", json(64 * 1024)));
    });
    fw.setHandler("getEthernetLinkSpeed",
                  [](const json&, CallContext& c) { return ok(c.profile.value("ethernetLinkSpeed", 1000)); });
    fw.setHandler("getEthernetLinkDuplex",
                  [](const json&, CallContext& c) { return json(c.profile.value("ethernetLinkDuplex", 1)); });
    fw.setHandler("getProperties", [](const json&, CallContext& c) {
        return c.firmware.settings().value("properties", json(DeviceProperties()));
    });
    fw.setHandler("hasGPU", [](const json&, CallContext& c) { return ok(c.profile.value("hasGPU", false)); });
    fw.setHandler("isNeuralDepthSupported",
                  [](const json&, CallContext& c) { return ok(c.profile.value("neuralDepthSupported", false)); });
    fw.setHandler("getAnonymousTelemetryId",
                  [](const json&, CallContext& c) { return ok(c.profile.value("anonymousTelemetryId", "")); });
}

}  // namespace tavk::emulator
