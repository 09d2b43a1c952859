// Crash dumps of a QRNC2 device: the crash switch ("crashDevice") and the calls that read and
// clear the crash reports the firmware keeps. Reports survive the reboot that follows a crash
// and stay until "getCrashDump" with its clear flag or "clearCrashDump".
//
// Profile keys: "hasCrashDump" (true: the device starts with one stored crash report),
// "commit" (the firmware commit the reports carry).
#include <memory>
#include <mutex>

#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {
namespace {

using nlohmann::json;

struct CrashStore {
    std::mutex mutex;
    bool seeded = false;
    json reports = json::array();
    int crashes = 0;
};

// One report in the keyed form the host reads; the numbers tell crashes apart.
json report(int number, const std::string& errorSource) {
    const json assertContext{{"fileName", "emulated_firmware.cpp"}, {"functionName", "crashDevice"}, {"line", 42}};
    const json trapContext{{"trapNumber", 13}, {"trapAddress", 0x80001000u + number}, {"trapName", "emulated trap"}};
    const json frame{{"callSite", 0x1000 + number}, {"calledTarget", 0x2000}, {"framePointer", 0x3000},
                     {"context", "crash"}};
    const json thread{{"threadId", 1},           {"threadName", "main"},
                      {"threadStatus", "crashed"}, {"stackBottom", 0x10000},
                      {"stackTop", 0x20000},      {"stackPointer", 0x18000},
                      {"instructionPointer", 0x4000 + number}, {"callStack", json::array({frame})}};
    return json{{"processor", 0},
                {"errorSource", errorSource},
                {"crashedThreadId", 1},
                {"errorSourceInfo", {{"assertContext", assertContext}, {"trapContext", trapContext}, {"errorId", number}}},
                {"threadCallstack", json::array({thread})},
                {"prints", json::array({"emulated crash " + std::to_string(number)})},
                {"uptimeNs", 1000000000ull * number},
                {"timerRaw", 12345},
                {"statusFlags", 1}};
}

json collection(const json& reports, const CallContext& c) {
    return json{{"crashReports", reports},
                {"tarvikCommitHash", c.profile.value("commit", std::string("a1389b81c2c698b2d1082f359307c4f7e3c50e6c"))},
                {"deviceId", c.profile.value("deviceId", std::string())}};
}

}  // namespace

void addCrashCalls(Firmware& fw) {
    auto store = std::make_shared<CrashStore>();
    // The profile is known only once a call runs: a stored report it names is added then.
    auto seeded = [store](const CallContext& c) -> CrashStore& {
        if (!store->seeded) {
            store->seeded = true;
            if (c.profile.value("hasCrashDump", false)) store->reports.push_back(report(++store->crashes, "stored"));
        }
        return *store;
    };
    fw.setHandler("hasCrashDump", [store, seeded](const json&, CallContext& c) {
        std::lock_guard<std::mutex> lock(store->mutex);
        return ok(!seeded(c).reports.empty());
    });
    fw.setHandler("getCrashDump", [store, seeded](const json& args, CallContext& c) {
        std::lock_guard<std::mutex> lock(store->mutex);
        auto& s = seeded(c);
        const json answer = collection(s.reports, c);
        if (args.at(0).get<bool>()) s.reports = json::array();
        return answer;
    });
    fw.setHandler("clearCrashDump", [store, seeded](const json&, CallContext& c) {
        std::lock_guard<std::mutex> lock(store->mutex);
        seeded(c).reports = json::array();
        return json(nullptr);
    });
    // The firmware's account of its present state, in the crash-report form; nothing is stored.
    fw.setHandler("getState", [store, seeded](const json&, CallContext& c) {
        std::lock_guard<std::mutex> lock(store->mutex);
        seeded(c);
        return collection(json::array({report(0, "state")}), c);
    });
    fw.setHandler("crashDevice", [store, seeded](const json&, CallContext& c) -> json {
        // Only the QRNC2 firmware keeps reports itself; on the newer platforms the core dump
        // stays with the gate session (or is lost without one).
        if (c.profile.value("platformCode", 2u) == 2u) {
            std::lock_guard<std::mutex> lock(store->mutex);
            auto& s = seeded(c);
            s.reports.push_back(report(++s.crashes, "emulated crash"));
        }
        // The device goes down instead of answering.
        c.firmware.crash(c.linkId);
        return ok();
    });
}

}  // namespace tavk::emulator
