// Calibration memory of an emulated device: the user and factory EEPROM areas of the main
// EEPROM (socket -1) and of camera modules with their own EEPROM, the raw camera-module memory
// (CCM), and the calibration the running firmware uses. The stores live in memory for the
// firmware's lifetime and, when the profile names an "eepromFile", in that file too: it is read
// at the first call and rewritten (whole, then renamed over the old one) after every write. Like a device, the emulator checks the permission flags it is sent and
// refuses with (false, text) whatever they do not allow, whatever the host checked before.
//
// Profile keys: "calibration" (user area of the main EEPROM, also what the firmware starts
// with), "factoryCalibration" (factory area; defaults to "calibration"), "cbaSockets" (sockets
// whose camera module has an EEPROM), "ccmSize" (bytes of raw memory per camera, default 512),
// "eepromFile". Firmware setting "eepromWriteError": user-area writes fail with that text.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "tavk/emulator/Firmware.hpp"

namespace tavk::emulator {

using nlohmann::json;

namespace {

constexpr int mainEeprom = -1;

struct EepromStore {
    std::mutex mutex;
    std::map<int, json> user;     // null: empty area
    std::map<int, json> factory;  // null: empty area
    std::map<int, std::vector<std::uint8_t>> ccm;
    json running;  // the calibration the firmware uses (null: none)
    bool multiDeviceRefused = false;  // the last multi-device list was refused
    std::filesystem::path file;

    bool hasEeprom(int socket) const { return user.count(socket) != 0; }
};

json areasToJson(const std::map<int, json>& area) {
    json out = json::array();
    for (const auto& [socket, value] : area) out.push_back(json::array({socket, value}));
    return out;
}

void areasFromJson(const json& in, std::map<int, json>& area) {
    for (const auto& entry : in) area[entry.at(0).get<int>()] = entry.at(1);
}

void save(const EepromStore& store) {
    if (store.file.empty()) return;
    json ccm = json::array();
    for (const auto& [socket, bytes] : store.ccm) ccm.push_back(json::array({socket, bytes}));
    const json state{{"user", areasToJson(store.user)}, {"factory", areasToJson(store.factory)}, {"ccm", ccm}};
    auto temporary = store.file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << state.dump();
        if (!out.flush()) throw std::runtime_error("Cannot write the EEPROM file");
    }
    std::filesystem::rename(temporary, store.file);
}

// Takes the stores of an earlier run; false when there is no file yet.
bool load(EepromStore& store) {
    std::ifstream in(store.file, std::ios::binary);
    if (!in) return false;
    const auto state = json::parse(in);
    areasFromJson(state.at("user"), store.user);
    areasFromJson(state.at("factory"), store.factory);
    for (const auto& entry : state.at("ccm")) {
        store.ccm[entry.at(0).get<int>()] = entry.at(1).get<std::vector<std::uint8_t>>();
    }
    return true;
}

json verdict(bool success, const std::string& text) {
    return ok(json::array({success, text}));
}

// The raw memory calls answer their verdict as the whole value.
json bare(bool success, const std::string& text) {
    return json::array({success, text});
}

json noEeprom(int socket) {
    return fmt::format("No EEPROM on socket {}", socket);
}

// (success, text, data) of one area.
json readArea(std::map<int, json>& area, int socket) {
    auto it = area.find(socket);
    if (it == area.end()) return ok(json::array({false, noEeprom(socket), json::object()}));
    if (it->second.is_null()) return ok(json::array({false, "EEPROM is empty", json::object()}));
    return ok(json::array({true, "", it->second}));
}

json readAreaRaw(std::map<int, json>& area, int socket) {
    auto it = area.find(socket);
    if (it == area.end()) return ok(json::array({false, noEeprom(socket), json::array()}));
    if (it->second.is_null()) return ok(json::array({false, "EEPROM is empty", json::array()}));
    return ok(json::array({true, "", json::to_msgpack(it->second)}));
}

// The answer of a store or clear on `area` at `socket` once the flags allowed it.
json write(EepromStore& store, std::map<int, json>& area, int socket, json value) {
    if (!store.hasEeprom(socket)) return verdict(false, noEeprom(socket));
    area[socket] = std::move(value);
    save(store);
    return verdict(true, "");
}

}  // namespace

void addEepromCalls(Firmware& fw) {
    auto store = std::make_shared<EepromStore>();
    // Not known until a handler runs with the profile: the stores are filled on first use.
    auto seeded = std::make_shared<std::once_flag>();
    auto with = [store, seeded](auto body) {
        return [store, seeded, body](const json& args, CallContext& c) {
            std::call_once(*seeded, [&] {
                store->file = c.profile.value("eepromFile", std::string());
                if (!store->file.empty() && load(*store)) {
                    const auto& user = store->user[mainEeprom];
                    store->running = user.is_null() ? store->factory[mainEeprom] : user;
                    return;
                }
                const json none;
                const json user = c.profile.value("calibration", none);
                store->user[mainEeprom] = user;
                store->factory[mainEeprom] = c.profile.value("factoryCalibration", user);
                store->running = user.is_null() ? store->factory[mainEeprom] : user;
                for (const auto& socket : c.profile.value("cbaSockets", json::array())) {
                    store->user[socket.get<int>()] = nullptr;
                    store->factory[socket.get<int>()] = nullptr;
                }
                const auto ccmSize = c.profile.value("ccmSize", 512);
                for (const auto& camera : c.profile.value("cameras", json::array())) {
                    store->ccm[camera.value("socket", 0)].assign(static_cast<std::size_t>(ccmSize), 0);
                }
            });
            std::lock_guard<std::mutex> lock(store->mutex);
            return body(args, c, *store);
        };
    };

    fw.setHandler("isEepromAvailable", with([](const json& args, CallContext&, EepromStore& s) {
                      return ok(s.hasEeprom(args.at(0).get<int>()));
                  }));
    fw.setHandler("isCalibrationAvailable", with([](const json&, CallContext&, EepromStore& s) {
                      return ok(!s.running.is_null());
                  }));
    fw.setHandler("getCalibration", with([](const json&, CallContext&, EepromStore& s) {
                      if (s.running.is_null()) {
                          return ok(json::array({false, "No calibration available", json::object()}));
                      }
                      return ok(json::array({true, "", s.running}));
                  }));
    fw.setHandler("setCalibration", with([](const json& args, CallContext& c, EepromStore& s) {
                      s.running = args.at(0);
                      c.firmware.setSetting("calibration", s.running);
                      return ok();
                  }));
    // The list is kept as setting "multiDeviceCalibration" (null when cleared). Fault switches:
    // setting "multiDeviceCalibrationError" (a text) refuses every new list with that text and
    // keeps the stored one; the call that follows a refusal (the host's restore) is accepted
    // unless "multiDeviceCalibrationRestoreError" (a text) refuses it too.
    fw.setHandler("setMultiDeviceCalibration", with([](const json& args, CallContext& c, EepromStore& s) {
                      const auto settings = c.firmware.settings();
                      const bool restore = s.multiDeviceRefused;
                      s.multiDeviceRefused = false;
                      const auto error =
                          settings.value(restore ? "multiDeviceCalibrationRestoreError" : "multiDeviceCalibrationError",
                                         json());
                      if (error.is_string()) {
                          s.multiDeviceRefused = !restore;
                          return bare(false, error.get<std::string>());
                      }
                      c.firmware.setSetting("multiDeviceCalibration", args.at(0));
                      return ok();
                  }));

    fw.setHandler("readFromEeprom", with([](const json& args, CallContext&, EepromStore& s) {
                      return readArea(s.user, args.at(0).get<int>());
                  }));
    fw.setHandler("readFromEepromFactory", with([](const json& args, CallContext&, EepromStore& s) {
                      return readArea(s.factory, args.at(0).get<int>());
                  }));
    fw.setHandler("readFromEepromRaw", with([](const json& args, CallContext&, EepromStore& s) {
                      return readAreaRaw(s.user, args.at(0).get<int>());
                  }));
    fw.setHandler("readFromEepromFactoryRaw", with([](const json& args, CallContext&, EepromStore& s) {
                      return readAreaRaw(s.factory, args.at(0).get<int>());
                  }));

    // Stores: (data, factory, protected, socket). The user area needs no flag.
    fw.setHandler("storeToEeprom", with([](const json& args, CallContext& c, EepromStore& s) {
                      // Fault switch: setting "eepromWriteError" (a text) makes the write fail and
                      // leaves the area as it was.
                      const auto error = c.firmware.settings().value("eepromWriteError", json());
                      if (error.is_string()) return verdict(false, error.get<std::string>());
                      return write(s, s.user, args.at(3).get<int>(), args.at(0));
                  }));
    fw.setHandler("storeToEepromFactory", with([](const json& args, CallContext&, EepromStore& s) {
                      if (!args.at(1).get<bool>()) return verdict(false, "Factory area write not permitted");
                      return write(s, s.factory, args.at(3).get<int>(), args.at(0));
                  }));
    // Clears: (protected, factory, socket).
    fw.setHandler("eepromClear", with([](const json& args, CallContext&, EepromStore& s) {
                      if (!args.at(0).get<bool>()) return verdict(false, "User area clear not permitted");
                      return write(s, s.user, args.at(2).get<int>(), nullptr);
                  }));
    fw.setHandler("eepromFactoryClear", with([](const json& args, CallContext&, EepromStore& s) {
                      if (!args.at(0).get<bool>() || !args.at(1).get<bool>()) {
                          return verdict(false, "Factory area clear not permitted");
                      }
                      return write(s, s.factory, args.at(2).get<int>(), nullptr);
                  }));
    // The device's own reset: the user area takes the factory calibration back.
    fw.setHandler("eepromFactoryReset", with([](const json& args, CallContext&, EepromStore& s) {
                      const int socket = args.at(0).get<int>();
                      if (!s.hasEeprom(socket)) return verdict(false, noEeprom(socket));
                      return write(s, s.user, socket, s.factory[socket]);
                  }));

    // Raw camera-module memory; these answers are the bare (success, text[, bytes]).
    fw.setHandler("readCcmEepromRaw", with([](const json& args, CallContext&, EepromStore& s) {
                      const int socket = args.at(0).get<int>();
                      const auto size = args.at(1).get<std::int64_t>();
                      const auto offset = args.at(2).get<std::int64_t>();
                      auto it = s.ccm.find(socket);
                      if (it == s.ccm.end()) {
                          return json::array({false, fmt::format("No camera memory on socket {}", socket), json::array()});
                      }
                      const auto& memory = it->second;
                      if (size < 0 || offset < 0 || static_cast<std::size_t>(offset + size) > memory.size()) {
                          return json::array({false, "Read outside the camera memory", json::array()});
                      }
                      return json::array({true, "", std::vector<std::uint8_t>(memory.begin() + offset,
                                                                              memory.begin() + offset + size)});
                  }));
    // (protected, factory, socket, bytes, offset): needs both flags.
    fw.setHandler("writeCcmEepromRaw", with([](const json& args, CallContext&, EepromStore& s) {
                      if (!args.at(0).get<bool>() || !args.at(1).get<bool>()) {
                          return bare(false, "Camera memory write not permitted");
                      }
                      const int socket = args.at(2).get<int>();
                      const auto bytes = args.at(3).get<std::vector<std::uint8_t>>();
                      const auto offset = args.at(4).get<std::int64_t>();
                      auto it = s.ccm.find(socket);
                      if (it == s.ccm.end()) return bare(false, fmt::format("No camera memory on socket {}", socket));
                      auto& memory = it->second;
                      if (offset < 0 || static_cast<std::size_t>(offset) + bytes.size() > memory.size()) {
                          return bare(false, "Write outside the camera memory");
                      }
                      std::copy(bytes.begin(), bytes.end(), memory.begin() + offset);
                      save(s);
                      return bare(true, "");
                  }));
}

}  // namespace tavk::emulator
