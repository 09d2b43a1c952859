// Camera output requests: JSON keys, range variants, strict reading errors, wire and MessagePack.
#include <gtest/gtest.h>

#include <functional>

#include "families/FamilyTestUtil.hpp"
#include "tavk/capabilities/ImgFrameCapability.hpp"
#include "tavk/serialization/Wire.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::ImgFrameCapability;
using SizeRange = tavk::CapabilityRange<std::pair<std::uint32_t, std::uint32_t>>;

namespace {

// Every member is set to something other than its default, so a reader or writer that skips one
// leaves a difference the tests can see. For example, resizeMode is 2 here against a default of 0,
// and ispOutput is true against false.
ImgFrameCapability sampleRequest() {
    ImgFrameCapability c;
    c.size.discrete({{640, 480}, {1920, 1080}});
    c.fps.minMax(15.0f, 60.0f);
    c.type = tavk::ImgFrame::Type::NV12;
    c.resizeMode = tavk::ImgResizeMode::LETTERBOX;
    c.enableUndistortion = true;
    c.alphaScaling = 0.25f;
    c.ispOutput = true;
    return c;
}

}  // namespace

TEST(ImgFrameCapability, KeysAndDefaults) {
    const json j = ImgFrameCapability{};
    // nlohmann::json keeps object keys sorted, so this list is alphabetical and says nothing about
    // member order on the wire.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"alphaScaling", "enableUndistortion", "fps", "ispOutput",
                                                   "resizeMode", "size", "type"}));
    // An unset range is still an object, with null under its value key, while an unset optional
    // such as type is itself null. A reader has to accept both forms of "not set".
    EXPECT_EQ(j["size"], json::parse(R"({"value": null})"));
    EXPECT_EQ(j["fps"], json::parse(R"({"value": null})"));
    EXPECT_TRUE(j["type"].is_null());
    EXPECT_TRUE(j["enableUndistortion"].is_null());
    EXPECT_TRUE(j["alphaScaling"].is_null());
    EXPECT_TRUE(j["resizeMode"].is_number_integer());
    EXPECT_EQ(j["resizeMode"], 0);
    EXPECT_EQ(j["ispOutput"], false);
    EXPECT_EQ(ImgFrameCapability{}.getName(), std::string("tavk/img-frame"));

    // An empty size range reads back empty, also over a range that held something.
    auto filled = sampleRequest();
    // get_to writes into the existing object, so the nulls in j must actively clear what
    // sampleRequest had set. Reading into a fresh object would pass even if nulls were skipped.
    j.get_to(filled);
    EXPECT_FALSE(filled.size.value.has_value());
    EXPECT_FALSE(filled.type.has_value());
    EXPECT_FALSE(filled.alphaScaling.has_value());
}

TEST(ImgFrameCapability, RangeForms) {
    struct Case {
        const char* name;
        std::function<void(ImgFrameCapability&)> fill;
        const char* key;
        json expected;
    };
    // fixed, minMax and discrete select variant alternatives 0, 1 and 2, and the JSON stores that
    // index beside the value. The index is needed because shapes can coincide: the pair 15 to 60
    // and a list of those two rates would both read [15.0, 60.0].
    const std::vector<Case> cases = {
        {"fps one", [](auto& c) { c.fps.fixed(30.0f); }, "fps", json::parse(R"({"index": 0, "value": 30.0})")},
        {"fps pair", [](auto& c) { c.fps.minMax(15.0f, 60.0f); }, "fps",
         json::parse(R"({"index": 1, "value": [15.0, 60.0]})")},
        {"fps list",
         [](auto& c) {
             c.fps.discrete({15.0f, 30.0f, 60.0f});
         },
         "fps", json::parse(R"({"index": 2, "value": [15.0, 30.0, 60.0]})")},
        {"size one",
         [](auto& c) {
             c.size.fixed({640, 480});
         },
         "size", json::parse(R"({"index": 0, "value": [640, 480]})")},
        {"size pair",
         [](auto& c) {
             c.size.minMax({640, 480}, {1920, 1080});
         },
         "size", json::parse(R"({"index": 1, "value": [[640, 480], [1920, 1080]]})")},
        {"size list",
         [](auto& c) {
             // A list of one size keeps its outer array, [[1, 2]] under index 2, where fixed would
             // give a bare [1, 2] under index 0.
             c.size.discrete({{1, 2}});
         },
         "size", json::parse(R"({"index": 2, "value": [[1, 2]]})")},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ImgFrameCapability c;
        tc.fill(c);
        const json j = c;
        EXPECT_EQ(j[tc.key]["value"], tc.expected);
        // nlohmann compares signed and unsigned numbers by value, so the equality above would also
        // accept a signed index. The number kind needs its own check.
        EXPECT_TRUE(j[tc.key]["value"]["index"].is_number_unsigned());
        const auto back = j.get<ImgFrameCapability>();
        // Both ranges are compared in each case, so the one that was not filled must also come
        // back empty.
        EXPECT_EQ(back.size.value, c.size.value);
        EXPECT_EQ(back.fps.value, c.fps.value);
    }
}

TEST(ImgFrameCapability, RoundTripsThroughJsonMsgpackAndWire) {
    const auto c = sampleRequest();
    const json j = c;
    EXPECT_EQ(j["type"], static_cast<std::int32_t>(tavk::ImgFrame::Type::NV12));
    EXPECT_EQ(j["resizeMode"], 2);

    // One comparison serves all three encodings, so they are held to the same result. The float
    // values used, such as 0.25, are exact in binary and survive the trip through JSON's double
    // without a tolerance.
    const auto check = [&](const ImgFrameCapability& back) {
        EXPECT_EQ(back.size.value, c.size.value);
        EXPECT_EQ(back.fps.value, c.fps.value);
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.resizeMode, c.resizeMode);
        EXPECT_EQ(back.enableUndistortion, c.enableUndistortion);
        EXPECT_EQ(back.alphaScaling, c.alphaScaling);
        EXPECT_EQ(back.ispOutput, c.ispOutput);
    };
    check(j.get<ImgFrameCapability>());

    ImgFrameCapability fromPack;
    tavk::utility::serialization::fromMsgpack(tavk::utility::serialization::toMsgpack(c), fromPack);
    check(fromPack);

    const auto bytes = tavk::utility::serializeToWire(c);
    ImgFrameCapability fromWire;
    tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(bytes, fromWire);
    check(fromWire);
}

TEST(ImgFrameCapability, GoldenWireBytes) {
    ImgFrameCapability c;
    c.fps.fixed(1.0f);
    const Bytes one{0x88, 0x00, 0x00, 0x80, 0x3F};
    // Members are written by position without names, so reordering them changes these bytes. The
    // fixed rate appears as alternative 0 followed by 1.0f in little-endian order, 00 00 80 3F.
    EXPECT_EQ(tavk::utility::serializeToWire(c),
              cat({{0xB9, 0x07}, {0xB9, 0x01, 0xBE}, {0xB9, 0x01, 0xB8, 0x00}, one, {0xBE, 0x00, 0xBE, 0xBE, 0x00}}));
    SizeRange size;
    // Alternative 1 holds a pair of pairs: an outer length of 2, then each size with its own
    // length of 2, giving 02 01 02 and 02 03 04.
    size.minMax({1, 2}, {3, 4});
    EXPECT_EQ(tavk::utility::serializeToWire(size),
              (Bytes{0xB9, 0x01, 0xB8, 0x01, 0xBA, 0x02, 0xBA, 0x02, 0x01, 0x02, 0xBA, 0x02, 0x03, 0x04}));
}

TEST(ImgFrameCapability, StrictReadingErrors) {
    const json good = sampleRequest();
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"size without value", [](json& j) { j["size"] = json::object(); }, "key 'value' not found"},
        {"size null", [](json& j) { j["size"] = nullptr; }, "cannot use at() with null"},
        {"size one as number",
         [](json& j) {
             j["size"]["value"] = {{"index", 0}, {"value", 5}};
         },
         "type must be array, but is number"},
        {"index out of range",
         [](json& j) {
             // The range has alternatives 0 to 2, so 3 is the first invalid index. A value is
             // supplied so that reading gets as far as the index check.
             j["fps"]["value"] = {{"index", 3}, {"value", 0}};
         },
         "while converting json to variant: invalid index"},
        {"index without value",
         [](json& j) {
             // The index is just as invalid as in the case above, yet the missing key is what gets
             // reported: value is looked up before the index is judged.
             j["fps"]["value"] = {{"index", 3}};
         },
         "key 'value' not found"},
        {"undistortion as number", [](json& j) { j["enableUndistortion"] = 1; }, "type must be boolean, but is number"},
        {"ispOutput as number", [](json& j) { j["ispOutput"] = 0; }, "type must be boolean, but is number"},
        {"resizeMode as boolean", [](json& j) { j["resizeMode"] = true; }, "type must be number, but is boolean"},
        {"missing type", [](json& j) { j.erase("type"); }, "key 'type' not found"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case edits its own copy, so one fault cannot hide or cause the error of the next.
        json j = good;
        tc.edit(j);
        const auto error = errorOf([&] { j.get<ImgFrameCapability>(); });
        // The library puts its own exception id in front of the text, so the expected message is
        // searched for rather than compared whole.
        EXPECT_NE(error.find(tc.error), std::string::npos) << error;
    }

    json cleared = good;
    cleared["enableUndistortion"] = nullptr;
    // Strictness covers the kind of value, not its fraction: a floating-point number is accepted
    // for the enum and truncated, so 1.9 becomes 1, which is STRETCH. The target starts as
    // LETTERBOX with undistortion on, which makes both changes visible.
    cleared["resizeMode"] = 1.9;
    auto target = sampleRequest();
    cleared.get_to(target);
    EXPECT_FALSE(target.enableUndistortion.has_value());
    EXPECT_EQ(target.resizeMode, tavk::ImgResizeMode::STRETCH);
}
