// Camera features and device log records: JSON keys, strict reading, round trips.
#include <gtest/gtest.h>

#include <functional>

#include "families/FamilyTestUtil.hpp"
#include "tavk/common/CameraFeatures.hpp"
#include "tavk/common/LogMessage.hpp"
#include "tavk/serialization/Wire.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::CameraFeatures;
using tavk::CameraSensorConfig;
using tavk::CameraSensorType;

namespace {

CameraSensorConfig mode(std::int32_t width, std::int32_t height, float maxFps, bool hfr) {
    CameraSensorConfig c;
    c.width = width;
    c.height = height;
    c.minFps = 0.1f;
    c.maxFps = maxFps;
    c.fov = tavk::Rect(0, 0, static_cast<float>(width), static_cast<float>(height));
    c.type = CameraSensorType::COLOR;
    c.hfr = hfr;
    return c;
}

CameraFeatures sampleCamera() {
    CameraFeatures f;
    f.socket = tavk::CameraBoardSocket::CAM_B;
    f.sensorName = "IMX378";
    f.width = 4056;
    f.height = 3040;
    f.orientation = tavk::CameraImageOrientation::ROTATE_180_DEG;
    f.supportedTypes = {CameraSensorType::COLOR, CameraSensorType::MONO};
    f.hasAutofocusIC = true;
    f.name = "color";
    f.additionalNames = {"rgb", "center"};
    f.configs = {mode(4056, 3040, 30.0f, false), mode(1352, 1012, 120.0f, true)};
    f.calibrationResolution = mode(4056, 3040, 30.0f, false);
    return f;
}

}  // namespace

TEST(CameraFeatures, KeyListsAndEmptyLists) {
    const json j = sampleCamera();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"additionalNames", "calibrationResolution", "configs",
                                                   "hasAutofocus", "hasAutofocusIC", "height", "name", "orientation",
                                                   "sensorName", "socket", "supportedTypes", "width"}));
    EXPECT_EQ(keysOf(j["configs"][1]),
              (std::vector<std::string>{"fov", "hdr", "height", "hfr", "maxFps", "minFps", "type", "width"}));
    EXPECT_EQ(j["socket"], 1);
    EXPECT_EQ(j["orientation"], 3);
    EXPECT_EQ(j["supportedTypes"], json::parse("[0, 1]"));
    EXPECT_EQ(j["configs"][1]["hfr"], true);
    EXPECT_EQ(j["configs"][0]["minFps"].get<double>(), static_cast<double>(0.1f));

    const json empty = CameraFeatures{};
    EXPECT_EQ(empty["configs"], json::array());
    EXPECT_TRUE(empty["calibrationResolution"].is_null());
    EXPECT_EQ(empty["socket"], -1);
    auto back = sampleCamera();
    empty.get_to(back);
    EXPECT_TRUE(back.configs.empty());
    EXPECT_FALSE(back.calibrationResolution.has_value());
    EXPECT_EQ(json(back), empty);
}

TEST(CameraFeatures, ListRoundTripsThroughJsonAndMsgpack) {
    const std::vector<CameraFeatures> cameras{sampleCamera(), CameraFeatures{}};
    const json j = cameras;
    ASSERT_TRUE(j.is_array());
    const auto back = j.get<std::vector<CameraFeatures>>();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(json(back), j);
    EXPECT_EQ(back[0].configs[0].minFps, 0.1f);
    EXPECT_EQ(back[0].orientation, tavk::CameraImageOrientation::ROTATE_180_DEG);

    // The device answers with MessagePack, which turns the floats into doubles and back.
    const auto decoded = json::from_msgpack(json::to_msgpack(j)).get<std::vector<CameraFeatures>>();
    EXPECT_EQ(json(decoded), j);
    EXPECT_EQ(decoded[0].calibrationResolution->fov.width, 4056.0f);
}

TEST(CameraFeatures, StrictReadingErrors) {
    const json good = sampleCamera();
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"missing hfr", [](json& j) { j["calibrationResolution"].erase("hfr"); }, "key 'hfr' not found"},
        {"fov without width", [](json& j) { j["configs"][0]["fov"].erase("width"); }, "key 'width' not found"},
        {"types not array", [](json& j) { j["supportedTypes"] = 1; }, "type must be array, but is number"},
        {"configs not array", [](json& j) { j["configs"] = json::object(); }, "type must be array, but is object"},
        {"type as string", [](json& j) { j["supportedTypes"][0] = "COLOR"; }, "type must be number, but is string"},
        {"socket as boolean", [](json& j) { j["socket"] = true; }, "type must be number, but is boolean"},
        {"name missing", [](json& j) { j.erase("name"); }, "key 'name' not found"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        json j = good;
        tc.edit(j);
        const auto error = errorOf([&] { j.get<CameraFeatures>(); });
        EXPECT_NE(error.find(tc.error), std::string::npos) << error;
    }

    // A failing calibration resolution keeps the earlier members' new values and its own old one.
    json broken = good;
    broken["calibrationResolution"].erase("hfr");
    CameraFeatures target;
    target.calibrationResolution = mode(1, 2, 3.0f, true);
    EXPECT_THROW(broken.get_to(target), json::out_of_range);
    EXPECT_EQ(target.sensorName, "IMX378");
    EXPECT_EQ(target.configs.size(), 2u);
    ASSERT_TRUE(target.calibrationResolution.has_value());
    EXPECT_EQ(target.calibrationResolution->width, 1);
    EXPECT_TRUE(target.calibrationResolution->hfr);

    // Enumerations keep values outside their enumerators; fractions are cut.
    json odd = good;
    odd["orientation"] = 7.9;
    EXPECT_EQ(static_cast<int>(odd.get<CameraFeatures>().orientation), 7);
}

TEST(CameraFeatures, DisplayText) {
    const auto text = sampleCamera().str();
    EXPECT_EQ(text.rfind("\nadditionalNames: [", 0), 0u) << text;
    EXPECT_NE(text.find("\nwidth: 4056\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - std::string("\nwidth: 4056\n").size()), "\nwidth: 4056\n");
    EXPECT_NE(text.find("\nsensorName: IMX378"), std::string::npos);
}

TEST(LogMessage, JsonAndWireForms) {
    tavk::LogMessage m;
    m.nodeIdName = "DetectionNetwork(3)";
    m.level = tavk::LogLevel::ERR;
    m.time = {12, 345};
    m.colorRangeStart = 5;
    m.colorRangeEnd = 1ULL << 40;
    m.payload = "queue full";

    const json j = m;
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"colorRangeEnd", "colorRangeStart", "level", "nodeIdName", "payload", "time"}));
    EXPECT_EQ(j["level"], 4);
    EXPECT_EQ(j["time"], json::parse(R"({"sec": 12, "nsec": 345})"));
    EXPECT_TRUE(j["colorRangeEnd"].is_number_unsigned());
    EXPECT_EQ(json(j.get<tavk::LogMessage>()), j);

    json noNsec = j;
    noNsec["time"].erase("nsec");
    EXPECT_NE(errorOf([&] { noNsec.get<tavk::LogMessage>(); }).find("key 'nsec' not found"), std::string::npos);

    const auto bytes = tavk::utility::serializeToWire(m);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xB9, 0x06, 0xBD, 19}));
    tavk::LogMessage fromWire;
    tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(bytes, fromWire);
    EXPECT_EQ(json(fromWire), j);
}
