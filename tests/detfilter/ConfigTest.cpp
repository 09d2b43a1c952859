// The detections-filter configuration: its member list in the wire and JSON forms, round trips
// through wire, JSON and MessagePack, the properties record, and the validation rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "support/WireBytes.hpp"
#include "tavk/pipeline/datatype/ImgDetectionsFilterConfig.hpp"
#include "tavk/properties/ImgDetectionsFilterProperties.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Serialize.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace {

using namespace tavk;
using namespace wirebytes;
using Config = ImgDetectionsFilterConfig;
constexpr float MAXF = std::numeric_limits<float>::max();

const Bytes DEFAULT_BUFFER{0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE};

// Builds the sample for the round trips. The label list to reject is present but empty, which
// every form has to keep apart from a list that is not set at all.
Config filled() {
    Config c;
    c.sequenceNum = 7;
    c.labelsToKeep = std::vector<std::uint32_t>{1, 2};
    c.labelsToReject = std::vector<std::uint32_t>{};
    c.setConfidenceRange(0.25f, 0.75f).setSizeRange(4.0f, 900.0f).setWidthRange(1.0f, 64.0f).setHeightRange(2.0f, 48.0f);
    c.regionOfInterest = Rect(10.0f, 20.0f, 300.0f, 200.0f, false);
    c.maxDetections = 5;
    c.sortByConfidence = true;
    c.overlapMode = Config::OverlapMode::MERGE;
    c.overlapIouThreshold = 0.55f;
    c.reference = ImgTransformation(640, 480);
    return c;
}

TEST(DetectionsFilterConfig, DefaultWireBytesFollowTheMemberList) {
    // The count of 20 matches the JSON keys in the next test: four from Buffer and sixteen of the
    // filter's own. Values carry no names here, so adding, removing or reordering a member changes
    // the bytes and breaks any peer that reads the old order. Unset optionals still take a place,
    // as NIL.
    const Bytes expected = cat({{0xB9, 20},
                                DEFAULT_BUFFER,
                                NIL,
                                NIL,
                                f32(0.0f),
                                f32(1.0f),
                                f32(0.0f),
                                f32(MAXF),
                                f32(0.0f),
                                f32(MAXF),
                                f32(0.0f),
                                f32(MAXF),
                                NIL,
                                NIL,
                                {0x00, 0x01},
                                f32(0.4f),
                                NIL});
    Bytes metadata;
    DatatypeEnum datatype{};
    Config().serialize(metadata, datatype);
    EXPECT_EQ(metadata, expected);
    // Compared with a plain number rather than the enumerator, so that renumbering the enum makes
    // the test fail.
    EXPECT_EQ(static_cast<int>(datatype), 54);
    EXPECT_EQ(static_cast<int>(Config().getDatatype()), 54);
}

TEST(DetectionsFilterConfig, JsonKeysAreTheMemberNamesWithQualifiedBufferKeys) {
    Config config;
    config.sequenceNum = 9;
    config.ts = Timestamp{3, 4};
    const nlohmann::json j = config;
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    std::vector<std::string> expected{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem",
                                      "labelsToKeep", "labelsToReject", "minConfidence", "maxConfidence", "minArea",
                                      "maxArea", "minWidth", "maxWidth", "minHeight", "maxHeight", "regionOfInterest",
                                      "maxDetections", "sortByConfidence", "overlapMode", "overlapIouThreshold",
                                      "reference"};
    // The JSON object yields its keys sorted, so the expected list is sorted as well; this test
    // therefore says nothing about member order, which the wire test covers.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j.at("Buffer::sequenceNum"), 9);
    EXPECT_EQ(j.at("Buffer::ts"), (nlohmann::json{{"sec", 3}, {"nsec", 4}}));
    // An unset optional keeps its key with a null value instead of being left out.
    EXPECT_TRUE(j.at("Buffer::tsSystem").is_null());
    EXPECT_EQ(j.at("overlapMode"), 1);
    EXPECT_EQ(j.at("maxArea").get<float>(), MAXF);
    EXPECT_TRUE(j.at("reference").is_null());

    // The reader wants the qualified keys: a text with the plain Buffer keys is refused.
    nlohmann::json plain = j;
    // The value moves to the plain key before the qualified one is erased, so the key name is the
    // only thing that differs from a text the reader accepts.
    plain["sequenceNum"] = plain.at("Buffer::sequenceNum");
    plain.erase("Buffer::sequenceNum");
    EXPECT_THROW(plain.get<Config>(), nlohmann::json::exception);
}

TEST(DetectionsFilterConfig, RoundTripsInEveryForm) {
    const Config original = filled();
    // The JSON comparison covers the whole record, but a member the JSON writer lost would be
    // missing on both sides. The direct checks below guard against that for a choice of members.
    const auto same = [&](const Config& c) {
        EXPECT_EQ(nlohmann::json(c), nlohmann::json(original));
        EXPECT_EQ(c.sequenceNum, 7);
        EXPECT_EQ(c.labelsToKeep, original.labelsToKeep);
        EXPECT_EQ(c.regionOfInterest->width, 300.0f);
        EXPECT_EQ(c.overlapMode, Config::OverlapMode::MERGE);
        // Ends only this lambda when the reference is missing, which is enough to avoid
        // dereferencing an empty optional on the next line.
        ASSERT_TRUE(c.reference);
        EXPECT_TRUE(c.reference->isEqualTransformation(*original.reference));
    };
    {
        SCOPED_TRACE("wire, through a stream packet");
        const auto packet = StreamMessageParser::serializeMetadata(original);
        // The parser returns a base pointer and picks the type from the packet, so a wrong type
        // number shows up as a null cast.
        const auto parsed = std::dynamic_pointer_cast<Config>(StreamMessageParser::parseMessage(Bytes(packet)));
        ASSERT_TRUE(parsed);
        same(*parsed);
    }
    {
        SCOPED_TRACE("JSON text");
        Bytes text;
        utility::serialize(original, text, SerializationType::JSON_TEXT);
        same(nlohmann::json::parse(text).get<Config>());
    }
    {
        SCOPED_TRACE("MessagePack");
        Bytes packed;
        utility::serialize(original, packed, SerializationType::JSON_MESSAGEPACK);
        // Read back through nlohmann's own MessagePack reader, not our record codec.
        same(nlohmann::json::from_msgpack(packed).get<Config>());
    }
    // Copying must keep the optional members and the Buffer part too, so the copy goes through the
    // same checks.
    const Config copy(original);
    same(copy);
}

TEST(DetectionsFilterConfig, PropertiesCarryTheWholeConfiguration) {
    ImgDetectionsFilterProperties properties;
    properties.initialConfig = filled();
    Bytes wire;
    properties.serialize(wire, SerializationType::LIBNOP_BYTES);
    const Bytes configBytes = utility::serializeToWire(properties.initialConfig);
    // The record adds only a two-byte header; what follows is exactly what the configuration gives
    // when serialized alone.
    EXPECT_EQ(wire, cat({{0xB9, 0x01}, configBytes}));
    Bytes text;
    properties.serialize(text, SerializationType::JSON_TEXT);
    const auto j = nlohmann::json::parse(text);
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(j.at("initialConfig"), nlohmann::json(properties.initialConfig));
    ImgDetectionsFilterProperties back;
    utility::deserialize<SerializationType::LIBNOP_BYTES>(wire, back);
    EXPECT_EQ(nlohmann::json(back.initialConfig), nlohmann::json(properties.initialConfig));
}

TEST(DetectionsFilterConfig, ValidationTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        bool valid;
    };
    // Ranges need minimum < maximum, so 5 to 5 fails and so does a NaN bound, while an infinite
    // maximum passes. The overlap threshold must be finite and at least 0. A region with no
    // declared form is judged by its values: (0, 0, 1, 1) is refused and (0, 0, 2, 1) accepted. A
    // declared form wins over the values, so 50 x 50 marked normalized is refused and 0.5 x 0.5
    // marked as pixels is accepted.
    const std::vector<Case> cases{
        {"defaults", [](Config&) {}, true},
        {"minArea = maxArea", [](Config& c) { c.setSizeRange(5.0f, 5.0f); }, false},
        {"confidence reversed", [](Config& c) { c.setConfidenceRange(0.8f, 0.2f); }, false},
        {"NaN width bound", [&](Config& c) { c.setWidthRange(nan, 10.0f); }, false},
        {"NaN height bound", [&](Config& c) { c.setHeightRange(0.0f, nan); }, false},
        {"infinite maximum", [&](Config& c) { c.setSizeRange(0.0f, inf); }, true},
        {"IoU NaN", [&](Config& c) { c.overlapIouThreshold = nan; }, false},
        {"IoU infinite", [&](Config& c) { c.overlapIouThreshold = inf; }, false},
        {"IoU -0.1", [](Config& c) { c.overlapIouThreshold = -0.1f; }, false},
        {"IoU 0", [](Config& c) { c.overlapIouThreshold = 0.0f; }, true},
        {"ROI (0, 0, 1, 1) undeclared", [](Config& c) { c.regionOfInterest = Rect(0, 0, 1, 1); }, false},
        {"ROI (0, 0, 2, 1) undeclared", [](Config& c) { c.regionOfInterest = Rect(0, 0, 2, 1); }, true},
        {"ROI declared normalized", [](Config& c) { c.regionOfInterest = Rect(0, 0, 50, 50, true); }, false},
        {"ROI declared pixels", [](Config& c) { c.regionOfInterest = Rect(0, 0, 0.5f, 0.5f, false); }, true},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh default configuration, so its one edit alone decides the
        // result.
        Config config;
        c.edit(config);
        EXPECT_EQ(config.validate(), c.valid) << c.name;
    }
}

TEST(DetectionsFilterConfig, GeometryFiltersAreSizeBoundsAndRegion) {
    EXPECT_FALSE(Config().hasGeometryFilters());
    Config labelsOnly;
    labelsOnly.labelsToKeep = std::vector<std::uint32_t>{1};
    labelsOnly.setConfidenceRange(0.5f, 0.9f);
    labelsOnly.maxDetections = 1;
    labelsOnly.reference = ImgTransformation(10, 10);
    // Labels, confidence, the detection limit and even a reference transformation do not count as
    // geometry filters.
    EXPECT_FALSE(labelsOnly.hasGeometryFilters());
    // A bound counts as soon as it differs from its default of 0 or MAXF; here the minimum does,
    // and on the next line the maximum.
    EXPECT_TRUE(Config().setSizeRange(1.0f, MAXF).hasGeometryFilters());
    EXPECT_TRUE(Config().setHeightRange(0.0f, 100.0f).hasGeometryFilters());
    // NaN counts as a bound that is set, although validate() refuses it.
    EXPECT_TRUE(Config().setWidthRange(std::numeric_limits<float>::quiet_NaN(), MAXF).hasGeometryFilters());
    Config region;
    region.regionOfInterest = Rect(0, 0, 10, 10);
    EXPECT_TRUE(region.hasGeometryFilters());
}

}  // namespace
