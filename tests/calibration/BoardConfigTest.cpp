// Board configuration: wire bytes with the real nested types, and the strict JSON reader.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/WireBytes.hpp"
#include "tavk/device/BoardConfig.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"

using nlohmann::json;
using wirebytes::Bytes;
using namespace tavk;

namespace {

using wirebytes::cat;
using wirebytes::NIL;
const Bytes EMPTY_MAP{0xBB, 0x00};

Bytes usbAndNetwork() {
    return {0xB9, 0x07, 0x81, 0xE7, 0x03, 0x81, 0x3B, 0xF6, 0x81, 0xE7, 0x03, 0x81,
            0x3D, 0xF6, 0x04, 0xBD, 0x00, 0xBD, 0x00, 0xB9, 0x03, 0x00, 0x01, 0x00};
}

// BoardConfig with members 5 (gpio), 7 (pcieInternalClock), 15 (camera) and 19 (eepromData) given.
Bytes boardBytes(const Bytes& gpio, const Bytes& pcie, const Bytes& camera, const Bytes& eeprom) {
    // The second byte, 0x14, is the member count, 20. Nineteen parts follow it, because
    // usbAndNetwork() supplies members 0 and 1 in one piece. A new member in BoardConfig therefore
    // needs both a new part at its position and a higher count.
    return cat(
        {{0xB9, 0x14}, usbAndNetwork(), {0xBA, 0x00}, NIL, NIL, gpio,      EMPTY_MAP, pcie, NIL, NIL, NIL, NIL, NIL,
         NIL,          {0x00},          camera,       NIL, NIL, EMPTY_MAP, eeprom});
}

// Goes through text rather than handing the JSON value straight back, so numbers and strings must
// also survive printing and parsing. The caller still has to convert the result to a BoardConfig.
json roundTrip(const BoardConfig& config) {
    return json::parse(json(config).dump());
}

}  // namespace

TEST(BoardConfigWire, DefaultAndFilledLayouts) {
    EXPECT_EQ(utility::serializeToWire(BoardConfig{}), boardBytes(EMPTY_MAP, NIL, EMPTY_MAP, NIL));

    // Each map gets a single entry, so the expected bytes don't depend on the order in which a map
    // is walked.
    BoardConfig config;
    // The negative key travels as one byte: -3 is 256 - 3 = 253, the 0xFD after the entry count in
    // the expected gpio bytes.
    config.gpio[-3].mode = BoardConfig::GPIO::DIRECT;
    // An optional set to false must stay distinct from an unset one: this member becomes 0x00
    // here, where the default layout has NIL.
    config.pcieInternalClock = false;
    config.camera[CameraBoardSocket::CAM_B].name = "left";
    config.eepromData = EepromData{};
    const Bytes gpio = {0xBB, 0x01, 0xFD, 0xB9, 0x07, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    // The name is given, while the two members after it are unset optionals and still take a nil
    // byte each, so the count stays 3.
    const Bytes camera = {0xBB, 0x01, 0x01, 0xB9, 0x03, 0xBD, 0x04, 'l', 'e', 'f', 't', 0xBE, 0xBE};
    const auto eeprom = utility::serializeToWire(EepromData{});
    // The expected eeprom part is produced by the serializer under test, so the comparison below
    // can't notice a changed EepromData. This check of the member count byte is what pins its
    // layout.
    ASSERT_EQ(eeprom[1], 20);
    EXPECT_EQ(utility::serializeToWire(config), boardBytes(gpio, {0x00}, camera, eeprom));

    // The real enumerations travel as their 32-bit values.
    config.camera[CameraBoardSocket::CAM_B].sensorType = CameraSensorType::MONO;
    config.camera[CameraBoardSocket::CAM_B].orientation = CameraImageOrientation::ROTATE_180_DEG;
    config.uvc = BoardConfig::UVC{};
    config.uvc->frameType = ImgFrame::Type::NV12;
    BoardConfig decoded;
    utility::deserialize<SerializationType::LIBNOP_BYTES>(utility::serializeToWire(config), decoded);
    EXPECT_EQ(decoded.camera.at(CameraBoardSocket::CAM_B).sensorType, CameraSensorType::MONO);
    EXPECT_EQ(decoded.camera.at(CameraBoardSocket::CAM_B).orientation, CameraImageOrientation::ROTATE_180_DEG);
    EXPECT_EQ(decoded.uvc->frameType, ImgFrame::Type::NV12);
    ASSERT_TRUE(decoded.eepromData.has_value());
    EXPECT_EQ(decoded.eepromData->version, 7u);
}

TEST(BoardConfigJson, WritesAllKeysAndRoundTrips) {
    // An unset optional is written as null rather than left out, which is why the default form
    // already has its full 20 keys. The strict reader depends on that, since it refuses a record
    // with a missing key.
    const json empty = BoardConfig{};
    EXPECT_EQ(empty.size(), 20u);
    for (const char* key :
         {"watchdogTimeoutMs", "watchdogInitialDelayMs", "pcieInternalClock", "usb3PhyInternalClock", "emmc", "logPath",
          "logSizeMax", "logVerbosity", "logDevicePrints", "imu", "uvc", "eepromData"}) {
        EXPECT_TRUE(empty.at(key).is_null()) << key;
    }
    // Maps with numeric or enumeration keys become arrays of pairs, because JSON object keys must
    // be strings. The string-keyed defaultImuExtr can be a plain object, so its empty form
    // differs.
    for (const char* key : {"sysctl", "gpio", "uart", "camera"}) EXPECT_EQ(empty.at(key), json::array()) << key;
    EXPECT_EQ(empty.at("defaultImuExtr"), json::object());
    EXPECT_EQ(empty.at("network").at("ziprailTcpNoDelay"), true);

    BoardConfig config;
    config.gpio[3].level = BoardConfig::GPIO::HIGH;
    config.gpio[-4].pull = BoardConfig::GPIO::PULL_DOWN;
    config.uart[1].tmp = -2;
    config.camera[CameraBoardSocket::CAM_A].sensorType = CameraSensorType::COLOR;
    config.camera[CameraBoardSocket::CAM_C].name = "right";
    config.defaultImuExtr["bmi"].toCameraSocket = CameraBoardSocket::CAM_A;
    config.imu = BoardConfig::IMU{};
    config.imu->reset = -1;
    config.logVerbosity = LogLevel::WARN;
    // 2^40 doesn't fit in 32 bits, so a narrowing step anywhere on the way to text and back would
    // change the value.
    config.logSizeMax = 1ull << 40;
    config.network.mtu = 9000;
    const auto text = roundTrip(config);
    const auto back = text.get<BoardConfig>();
    EXPECT_EQ(back.gpio.at(3).level, BoardConfig::GPIO::HIGH);
    EXPECT_EQ(back.gpio.at(-4).pull, BoardConfig::GPIO::PULL_DOWN);
    EXPECT_EQ(back.uart.at(1).tmp, -2);
    EXPECT_EQ(back.camera.at(CameraBoardSocket::CAM_A).sensorType, CameraSensorType::COLOR);
    EXPECT_EQ(back.camera.at(CameraBoardSocket::CAM_C).name, "right");
    EXPECT_EQ(back.defaultImuExtr.at("bmi").toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(back.imu->reset, -1);
    EXPECT_EQ(back.logVerbosity, LogLevel::WARN);
    EXPECT_EQ(back.logSizeMax, 1ull << 40);
    EXPECT_EQ(back.network.mtu, 9000);
}

TEST(BoardConfigJson, StrictReaderTable) {
    // The rows patch a complete record. A sparse one would fail on its first missing key and never
    // reach the value under test.
    const json base = BoardConfig{};
    struct Case {
        const char* name;
        std::string patch;  // JSON merge patch applied to the default form
        const char* error;  // empty: accepted
    };
    // A merge patch goes into objects but replaces arrays whole, so the mtu rows change one key
    // while the gpio rows supply complete pairs. As imu is null in the base, its patch becomes the
    // entire record, and leaving out reset there really makes it missing. Numeric limits are
    // tested just past the edge, such as 65536 against 65535 for uint16 and -129 for int8.
    const std::vector<Case> cases = {
        {"mtu too wide", R"({"network": {"mtu": 65536}})", "does not fit the uint16 member"},
        {"mtu negative", R"({"network": {"mtu": -1}})", "does not fit the uint16 member"},
        {"mtu largest", R"({"network": {"mtu": 65535}})", ""},
        {"vid fraction out of range", R"({"usb": {"vid": 70000.5}})", "does not fit the uint16 member"},
        {"gpio number too wide", R"({"gpio": [[200, {"mode": 0, "direction": 0, "level": 0, "pull": 0, "drive": 2,
                                                   "schmitt": false, "slewFast": false}]]})",
         "does not fit the int8 member"},
        {"gpio drive too wide", R"({"gpio": [[1, {"mode": 0, "direction": 0, "level": 0, "pull": 0, "drive": 128,
                                                  "schmitt": false, "slewFast": false}]]})",
         "does not fit the int8 member"},
        {"watchdog too wide", R"({"watchdogTimeoutMs": 4294967296})", "does not fit the uint32 member"},
        {"log size negative", R"({"logSizeMax": -1})", "does not fit the uint64 member"},
        {"imu reset too wide", R"({"imu": {"bus": 0, "interrupt": 0, "wake": 0, "csGpio": 0, "boot": 0,
                                           "reset": -129}})",
         "does not fit the int8 member"},
        {"logPath number", R"({"logPath": 5})", "type must be string, but is number"},
        {"gpio not array", R"({"gpio": {}})", "type must be array, but is object"},
        {"defaultImuExtr array", R"({"defaultImuExtr": []})", "type must be object, but is array"},
        {"imu without reset", R"({"imu": {"bus": 0, "interrupt": 0, "wake": 0, "csGpio": 0, "boot": 0}})",
         "'reset' not found"},
        {"eepromData not object", R"({"eepromData": 5})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Patches a copy, so that one row's change doesn't leak into the next.
        auto input = base;
        input.merge_patch(json::parse(c.patch));
        BoardConfig config;
        try {
            input.get_to(config);
            // Reached when the reader accepted the input, so a row that names an error fails here.
            EXPECT_STREQ(c.error, "") << "accepted";
        } catch (const json::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // Searching for an empty text succeeds in any message, so the check above would pass
            // for a row that should have been accepted. This one catches that case.
            EXPECT_NE(std::string(c.error), "") << e.what();
        }
    }

    auto missing = base;
    missing.erase("nonExclusiveMode");
    EXPECT_THROW(missing.get<BoardConfig>(), json::out_of_range);

    // Optionals: null empties; a failing record leaves the previous value.
    BoardConfig config;
    config.imu = BoardConfig::IMU{};
    config.imu->bus = 5;
    auto input = base;
    // The record holds bus but lacks the other IMU keys, so reading fails after a valid value was
    // available.
    input["imu"] = json::parse(R"({"bus": 1})");
    EXPECT_THROW(input.get_to(config), json::out_of_range);
    // Still 5 and not 1: the failed read didn't write bus into the existing IMU.
    EXPECT_EQ(config.imu->bus, 5);
    // Assigned directly, because null in a merge patch would remove the key instead of storing
    // null.
    input["imu"] = nullptr;
    input.get_to(config);
    EXPECT_FALSE(config.imu.has_value());

    // Unlike imu, eepromData may lack its keys: an empty object gives a present record with
    // default values, such as version 7.
    input["eepromData"] = json::object();
    input.get_to(config);
    ASSERT_TRUE(config.eepromData.has_value());
    EXPECT_EQ(config.eepromData->version, 7u);

    // A repeated GPIO number keeps the first pair.
    input["gpio"] = json::parse(R"([[1, {"mode": 1, "direction": 0, "level": 0, "pull": 0, "drive": 2,
                                        "schmitt": false, "slewFast": false}],
                                   [1, {"mode": 2, "direction": 0, "level": 0, "pull": 0, "drive": 2,
                                        "schmitt": false, "slewFast": false}]])");
    input.get_to(config);
    // Both pairs carry number 1, with mode 1 and then mode 2. One entry remains, and it has the
    // mode of the first.
    ASSERT_EQ(config.gpio.size(), 1u);
    EXPECT_EQ(config.gpio.at(1).mode, BoardConfig::GPIO::ALT_MODE_1);
}
