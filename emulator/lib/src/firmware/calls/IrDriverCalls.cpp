// The IR drivers (laser dot projector and flood light): each intensity the host sets is kept
// as the driver's current value ("irLaserDotProjector" / "irFloodLight" hold the last call's
// arguments) and appended to its history ("irLaserDotProjectorHistory" / "irFloodLightHistory"),
// so a test reads back what the drivers did. A driver answers true when the profile lists IR
// drivers and it does not refuse.
//
// Fault switches, firmware settings read at every call:
//   "irRefusals": {"laserDotProjector": "all" | "off", "floodLight": ...}
//       "all" refuses every intensity, "off" refuses only switching off (intensity 0); a
//       refused intensity is not applied
//   "crashAtIrIntensity": x   the firmware crashes once an intensity of at least x is set
#include <cctype>

#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {

using nlohmann::json;

namespace {

// "laserDotProjector" -> "irLaserDotProjector"
std::string settingOf(const std::string& driverName) {
    return "ir" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(driverName[0])))) +
           driverName.substr(1);
}

CallHandler driver(const std::string& driverName) {
    return [driverName](const json& args, CallContext& c) -> json {
        const float intensity = args.at(0).get<float>();
        const json settings = c.firmware.settings();
        const std::string refusal = settings.value("irRefusals", json::object()).value(driverName, std::string());
        const bool present = !c.profile.value("irDrivers", json::array()).empty();
        const bool refused = !present || refusal == "all" || (refusal == "off" && intensity == 0.0f);
        if (!refused) {
            const std::string key = settingOf(driverName);
            c.firmware.setSetting(key, args);
            json history = settings.value(key + "History", json::array());
            history.push_back(intensity);
            c.firmware.setSetting(key + "History", history);
        }
        if (settings.contains("crashAtIrIntensity") && intensity >= settings.at("crashAtIrIntensity").get<float>()) {
            // The load brings the device down instead of an answer.
            return c.firmware.invoke("crashDevice", json::array(), c);
        }
        return ok(!refused);
    };
}

}  // namespace

void addIrDriverCalls(Firmware& fw) {
    fw.setHandler("setIrLaserDotProjectorBrightness", driver("laserDotProjector"));
    fw.setHandler("setIrFloodLightBrightness", driver("floodLight"));
}

}  // namespace tavk::emulator
