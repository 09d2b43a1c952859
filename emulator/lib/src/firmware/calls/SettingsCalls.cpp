// Settings the host writes; each is kept in the firmware's settings for tests and for the
// matching queries. Calls whose answer the host ignores still answer [ok, error], so a refusal
// looks as it would from a device.
#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {

using nlohmann::json;

namespace {

// A setter that stores its arguments under `key` and answers `answer`.
CallHandler storing(const std::string& key, json answer) {
    return [key, answer](const json& args, CallContext& c) {
        c.firmware.setSetting(key, args);
        return answer;
    };
}

}  // namespace

void addSettingsCalls(Firmware& fw) {
    fw.setHandler("setCameraTuningBlob", storing("cameraTuningBlob", ok()));
    fw.setHandler("setCameraSocketTuningBlobs", storing("cameraSocketTuningBlobs", ok()));
    fw.setHandler("setExternalFrameSyncRole", [](const json& args, CallContext& c) {
        c.firmware.setSetting("externalFrameSyncRole", args.at(0));
        return ok(json::array({true, ""}));
    });
    fw.setHandler("setExternalStrobeEnableExposureMaster", storing("externalStrobeExposureMaster", ok()));
    fw.setHandler("setExternalStrobeEnable", storing("externalStrobeEnable", ok()));
    fw.setHandler("setExternalStrobeRelativeLimits", [](const json& args, CallContext& c) {
        c.firmware.setSetting("externalStrobeRelativeLimits", args);
        return ok(json::array({true, ""}));
    });
    fw.setHandler("setProperties", [](const json& args, CallContext& c) {
        c.firmware.setSetting("properties", args.at(0));
        return ok();
    });
    fw.setHandler("setSippBufferSize", storing("sippBufferSize", ok()));
    fw.setHandler("setSippDmaBufferSize", storing("sippDmaBufferSize", ok()));
    fw.setHandler("setZiprailChunkSize", [](const json& args, CallContext& c) {
        c.firmware.setSetting("ziprailChunkSize", args.at(0));
        return ok();
    });
    fw.setHandler("setZiprailRateLimit", storing("ziprailRateLimit", ok()));
    fw.setHandler("startIMUFirmwareUpdate", storing("imuFirmwareUpdate", ok(true)));
    fw.setHandler("overrideCameraFeatures", storing("overriddenCameraFeatures", ok()));
}

}  // namespace tavk::emulator
