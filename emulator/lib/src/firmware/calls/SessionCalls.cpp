// Calls the host makes while opening and closing a session: log levels, system-information
// rate, enabling crash dumps, time synchronisation, onInit and the run-state questions.
#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {

using nlohmann::json;

void addSessionCalls(Firmware& fw) {
    // The level decides which records the device sends at all.
    fw.setHandler("setLogLevel", [](const json& args, CallContext& c) {
        c.firmware.setLogLevel(static_cast<LogLevel>(args.at(0).get<std::int32_t>()));
        return ok();
    });
    fw.setHandler("getLogLevel", [](const json&, CallContext& c) {
        return ok(static_cast<std::int32_t>(c.firmware.logLevel()));
    });
    // A node's own level replaces the device's for the records of that node.
    fw.setHandler("setNodeLogLevel", [](const json& args, CallContext& c) {
        c.firmware.setNodeLogLevel(args.at(0).get<std::int64_t>(),
                                   static_cast<LogLevel>(args.at(1).get<std::int32_t>()));
        return ok();
    });
    fw.setHandler("getNodeLogLevel", [](const json& args, CallContext& c) {
        return ok(c.firmware.settings().value("nodeLogLevel." + args.at(0).dump(), json(3)));
    });
    fw.setHandler("setSystemInformationLoggingRate", [](const json& args, CallContext& c) {
        c.firmware.setSetting("systemInformationLoggingRate", args.at(0));
        return ok();
    });
    fw.setHandler("getSystemInformationLoggingRate", [](const json&, CallContext& c) {
        return ok(c.firmware.settings().value("systemInformationLoggingRate", json(1.0)));
    });
    fw.setHandler("enableCrashDump", [](const json& args, CallContext& c) {
        c.firmware.setSetting("crashDump", args.at(0));
        return ok();
    });
    fw.setHandler("setTimesync", [](const json& args, CallContext& c) {
        const auto period = args.at(0).get<std::int64_t>();
        const auto samples = args.at(1).get<int>();
        c.firmware.setSetting("timesync", args);
        c.firmware.scheduleTimesync(c.linkId, period, samples);
        return ok();
    });
    fw.setHandler("onInit", [](const json&, CallContext& c) {
        c.firmware.setSetting("initialised", true);
        return ok();
    });
    fw.setHandler("enableDangerousIrPowerOverride", [](const json&, CallContext& c) {
        c.firmware.setSetting("dangerousIrPowerOverride", true);
        return ok();
    });
    fw.setHandler("isRunning", [](const json&, CallContext& c) { return ok(c.profile.value("running", true)); });
}

}  // namespace tavk::emulator
