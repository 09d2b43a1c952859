// The member-list JSON codec: key lists, kinds, readers and their error texts.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavk/common/Color.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/common/Timestamp.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/JsonInteger.hpp"

using nlohmann::json;

namespace records {
// Records outside namespace tavk bring the hooks into their own namespace for lookup.
using tavk::from_json;
using tavk::to_json;

// nlohmann::json iterates an object in sorted key order, so the result does not reveal the
// declaration order of the members. Expected lists must be written alphabetically, with uppercase
// first, as in "Transformable::transformation" before "sequenceNum".
std::vector<std::string> keysOf(const json& j) {
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    return keys;
}

// Uses a default-constructed value, so the keys must be present even when the members are unset.
// The parentheses matter: braces around a single value can make nlohmann::json build a one-element
// array.
template <class T>
std::vector<std::string> keysOf() {
    return keysOf(json(T{}));
}

// Turns a thrown exception into its text so that whole messages can be compared with EXPECT_EQ.
// Exceptions not derived from std::exception pass through and fail the test.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Doubles as the success value: FloatsBeyondAnIntegerAreRefused compares against this exact
    // text for accepted numbers.
    return "no error";
}

// No enumerator is zero, so a value that was merely zeroed cannot pass for A or B.
enum class Kind : std::int32_t { A = 1, B = 2 };

// Holds one member for each reader and writer path of the codec. WritesEachKindOfMember,
// ReadsEachKindOfMember and ReaderErrorTexts share it, so a changed default or type here alters
// what all three check.
struct Everything {
    bool flag = false;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint8_t u8 = 0;
    float f = 0;
    double d = 0;
    Kind kind = Kind::A;
    std::optional<std::uint32_t> maybe;
    // Written as an object holding the index of the active alternative and its value, since the
    // value by itself would not identify the type.
    std::variant<std::int32_t, std::pair<float, float>, std::string> choice;
    // JSON object keys must be strings, so a map with an enum key is written as an array of [key,
    // value] pairs. IntegerWidthsRecord has a string-keyed map as well, which is read from a plain
    // object.
    std::map<Kind, std::string> byKind;
    std::array<std::int32_t, 4> fixed{};
    // Takes no part in the data: the key is written as null even for a set pointer, and reading an
    // object under it leaves the pointer null.
    std::shared_ptr<tavk::ADatatype> message;
    TAVK_MEMBER_LIST(Everything, flag, i32, i64, u8, f, d, kind, maybe, choice, byKind, fixed, message)
};

// A message that lists the Buffer members under their qualified keys.
class QualifiedMessage : public tavk::Buffer {
public:
    float value = 0;
    // The key is the text of the list entry, so the inherited members appear here as "Buffer::ts"
    // and so on, while Buffer's own list gives "ts". JSON written with the short keys is therefore
    // not readable as this type.
    TAVK_MEMBER_LIST(QualifiedMessage, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, value)
};

// One member of each integer width and sign, and integers inside each kind of container.
struct IntegerWidthsRecord {
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    Kind kind = Kind::A;
    std::vector<std::uint8_t> bytes;
    std::optional<std::int32_t> maybe;
    std::array<std::int16_t, 2> fixed{};
    std::pair<std::uint16_t, std::int8_t> pair;
    std::map<std::string, std::uint32_t> named;
    std::map<Kind, std::int32_t> byKind;
    // The string comes first, so the integer has index 1. The cases below rely on that order when
    // they write "index": 1 for a number.
    std::variant<std::string, std::int32_t> choice;
    TAVK_MEMBER_LIST(IntegerWidthsRecord, i8, u8, i16, u16, i32, u32, i64, u64, kind, bytes, maybe, fixed, pair, named,
                     byKind, choice)
};

}  // namespace records
using namespace records;

TEST(JsonCodec, KeyListsOfSharedTypes) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf<tavk::Point2f>(), (Keys{"hasNormalized", "normalized", "x", "y"}));
    EXPECT_EQ(keysOf<tavk::Size2f>(), (Keys{"hasNormalized", "height", "normalized", "width"}));
    EXPECT_EQ(keysOf<tavk::Point3f>(), (Keys{"x", "y", "z"}));
    EXPECT_EQ(keysOf<tavk::Point3d>(), (Keys{"x", "y", "z"}));
    EXPECT_EQ(keysOf<tavk::Point3fRGBA>(), (Keys{"a", "b", "g", "r", "x", "y", "z"}));
    EXPECT_EQ(keysOf<tavk::Rect>(), (Keys{"hasNormalized", "height", "normalized", "width", "x", "y"}));
    EXPECT_EQ(keysOf<tavk::RotatedRect>(), (Keys{"angle", "center", "size"}));
    EXPECT_EQ(keysOf<tavk::Quaterniond>(), (Keys{"qw", "qx", "qy", "qz"}));
    EXPECT_EQ(keysOf<tavk::Timestamp>(), (Keys{"nsec", "sec"}));
    EXPECT_EQ(keysOf<tavk::Color>(), (Keys{"a", "b", "g", "r"}));
    EXPECT_EQ(keysOf<tavk::Keypoint>(), (Keys{"confidence", "imageCoordinates", "label", "labelName"}));
    EXPECT_EQ(keysOf<tavk::SpatialKeypoint>(),
              (Keys{"confidence", "imageCoordinates", "label", "labelName", "spatialCoordinates"}));
    EXPECT_EQ(keysOf<tavk::KeypointsList>(), (Keys{"edges", "keypoints"}));
    EXPECT_EQ(keysOf<tavk::SpatialKeypointsList>(), (Keys{"edges", "keypoints", "unit"}));
    EXPECT_EQ(keysOf<tavk::Buffer>(), (Keys{"sequenceNum", "ts", "tsDevice", "tsSystem"}));
    EXPECT_EQ(keysOf<tavk::TransformableBuffer>(),
              (Keys{"Transformable::transformation", "sequenceNum", "ts", "tsDevice", "tsSystem"}));
    // The same four members carry other keys than in the Buffer line above, because this type
    // lists them with their qualifier.
    EXPECT_EQ(keysOf<QualifiedMessage>(),
              (Keys{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem", "value"}));
}

TEST(JsonCodec, WritesEachKindOfMember) {
    Everything e;
    e.flag = true;
    e.i64 = -5;
    e.u8 = 255;
    e.f = 0.1f;
    e.kind = Kind::B;
    e.choice = std::pair<float, float>(1.5f, 2.5f);
    e.byKind = {{Kind::B, "b"}, {Kind::A, "a"}};
    e.message = std::make_shared<tavk::Buffer>();
    const json j = e;
    EXPECT_TRUE(j["u8"].is_number_unsigned());
    EXPECT_EQ(j["u8"], 255);
    // A float is widened to double before it is stored, so the text shows the float's exact
    // neighbour 0.10000000149011612 and not 0.1. Reading it back as a float gives the same value.
    EXPECT_EQ(j["f"].get<double>(), static_cast<double>(0.1f));
    EXPECT_EQ(j["f"].dump(), "0.10000000149011612");
    EXPECT_EQ(j["kind"], 2);
    EXPECT_TRUE(j["maybe"].is_null());
    EXPECT_EQ(j["choice"], json::parse(R"({"index": 1, "value": [1.5, 2.5]})"));
    // The pairs follow the map's key order, not the order of insertion: B was inserted first, yet
    // A with value 1 comes first.
    EXPECT_EQ(j["byKind"], json::parse(R"([[1, "a"], [2, "b"]])"));
    EXPECT_TRUE(j["message"].is_null());

    // An array cannot take string keys, so writing members into it throws. A null value or an
    // object would be accepted by the same operator[].
    json notObject = json::array();
    EXPECT_EQ(errorOf([&] { tavk::utility::serialization::toJson(notObject, e); }),
              "[json.exception.type_error.305] cannot use operator[] with a string argument with array");
    // Writing into an existing object merges: members overwrite their own keys, even when the old
    // value had another type, and foreign keys such as "other" survive.
    json existing = {{"other", 1}, {"flag", "old"}};
    tavk::utility::serialization::toJson(existing, e);
    EXPECT_EQ(existing["other"], 1);
    EXPECT_EQ(existing["flag"], true);
}

TEST(JsonCodec, ReadsEachKindOfMember) {
    json j = json(Everything{});
    j["i32"] = 2.7;
    // An integer number keeps its low-order bits: 256 in eight bits is 0, with no error. The
    // floating number 256.0 is refused for the same width, as the table further down shows.
    j["u8"] = 256;
    // A boolean is accepted for a float and read as 1. The int64, double and enum members refuse
    // it, which ReaderErrorTexts checks.
    j["f"] = true;
    j["maybe"] = 5;
    j["choice"] = json::parse(R"({"index": 2, "value": "two"})");
    // On a repeated key the first pair wins, so "b" is dropped without an error.
    j["byKind"] = json::parse(R"([[1, "a"], [1, "b"]])");
    // Surplus elements of a fixed array are ignored: the fifth one is not read. Too few elements
    // are an error instead, because the reader asks for index 3 and finds none.
    j["fixed"] = json::array({1, 2, 3, 4, 5});
    j["message"] = json::object();
    j["extra"] = "ignored";
    const auto e = j.get<Everything>();
    EXPECT_EQ(e.i32, 2);
    EXPECT_EQ(e.u8, 0);
    EXPECT_EQ(e.f, 1.0f);
    EXPECT_EQ(e.maybe, std::optional<std::uint32_t>(5));
    EXPECT_EQ(std::get<2>(e.choice), "two");
    EXPECT_EQ(e.byKind.at(Kind::A), "a");
    EXPECT_EQ(e.fixed, (std::array<std::int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(e.message, nullptr);

    // Null clears an optional, whereas a missing key would be an error in this strict reader.
    j["maybe"] = nullptr;
    EXPECT_EQ(j.get<Everything>().maybe, std::nullopt);
}

TEST(JsonCodec, ReaderErrorTexts) {
    const json good = json(Everything{});
    // Starts from a complete, valid object and spoils a single key, so the error text can come
    // only from that key. The copy inside keeps the cases independent of each other.
    const auto readWith = [&](const char* key, const json& value) {
        return errorOf([&] {
            json j = good;
            if (value.is_discarded()) {
                j.erase(key);
            } else {
                j[key] = value;
            }
            j.get<Everything>();
        });
    };
    // Serves as the mark for "erase this key". Null would not do, because it is a real JSON value
    // that a reader may accept or refuse on its own terms.
    const json missing(json::value_t::discarded);
    struct Case {
        std::string error;
        std::string expected;
    };
    // The errors are produced while this table is being built; the loop at the end merely compares
    // texts. The two variant cases with index 3 show the order of the checks: without "value" the
    // missing key is reported, so it is looked up before the index is tested against the three
    // alternatives.
    const std::vector<Case> cases{
        {readWith("flag", 1), "[json.exception.type_error.302] type must be boolean, but is number"},
        {readWith("i64", true), "[json.exception.type_error.302] type must be number, but is boolean"},
        {readWith("d", true), "[json.exception.type_error.302] type must be number, but is boolean"},
        {readWith("kind", true), "[json.exception.type_error.302] type must be number, but is boolean"},
        {readWith("byKind", json::object()), "[json.exception.type_error.302] type must be array, but is object"},
        {readWith("fixed", json::array({1, 2, 3})), "[json.exception.out_of_range.401] array index 3 is out of range"},
        {readWith("choice", json::parse(R"({"index": 3, "value": 0})")),
         "while converting json to variant: invalid index"},
        {readWith("choice", json::parse(R"({"index": 3})")), "[json.exception.out_of_range.403] key 'value' not found"},
        {readWith("i32", missing), "[json.exception.out_of_range.403] key 'i32' not found"},
        {errorOf([] { json(nullptr).get<tavk::Point2f>(); }),
         "[json.exception.type_error.304] cannot use at() with null"},
        {errorOf([] { json::parse(R"({"sequenceNum": 1})").get<QualifiedMessage>(); }),
         "[json.exception.out_of_range.403] key 'Buffer::sequenceNum' not found"},
        {errorOf([] { json::parse(R"({"keypoints": {}, "edges": []})").get<tavk::KeypointsList>(); }),
         "[json.exception.type_error.302] type must be array, but is object"},
        {errorOf([] { json::parse(R"({"keypoints": [], "edges": [[1]]})").get<tavk::KeypointsList>(); }),
         "[json.exception.out_of_range.401] array index 1 is out of range"},
        {errorOf([] { json::parse(R"({"sec": true, "nsec": 0})").get<tavk::Timestamp>(); }),
         "[json.exception.type_error.302] type must be number, but is boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(JsonCodec, StrictReaderKeepsMembersReadBeforeAFailure) {
    tavk::Point2f point;
    const auto j = json::parse(R"({"x": 0.5, "y": 0.25, "normalized": true})");
    // Key "hasNormalized" is missing, so the read fails after the other three members were
    // assigned. Members are read in list order and not rolled back. In alphabetical order
    // "hasNormalized" would come first and the point would stay unchanged. A caller that needs all
    // or nothing must read into a temporary.
    EXPECT_THROW(j.get_to(point), json::out_of_range);
    EXPECT_EQ(point.x, 0.5f);
    EXPECT_EQ(point.y, 0.25f);
    EXPECT_TRUE(point.normalized);
}

TEST(JsonCodec, TolerantReaderReadsOnlyPresentKeys) {
    tavk::Extrinsics extrinsics;
    extrinsics.toDeviceId = "keep";
    // A missing key leaves its member as it was and an unknown key is skipped, so a partial object
    // acts as an update of the existing value.
    json::parse(R"({"lengthUnit": 2, "unknown": 1})").get_to(extrinsics);
    EXPECT_EQ(extrinsics.lengthUnit, tavk::LengthUnit::MILLIMETER);
    EXPECT_EQ(extrinsics.toDeviceId, "keep");
    json(42).get_to(extrinsics);  // not an object: unchanged, no error
    EXPECT_EQ(extrinsics.toDeviceId, "keep");
    // Tolerance covers absent keys, not wrong types: a present key with a number in place of a
    // string still throws.
    EXPECT_THROW(json::parse(R"({"toDeviceId": 5})").get_to(extrinsics), json::type_error);
}

TEST(JsonCodec, RoundTripsThroughJsonAndMessagePack) {
    tavk::SpatialKeypoint kp;
    kp.imageCoordinates = {1.5f, 2.0f, 0.0f};
    kp.labelName = "nose";
    // The edge {0, 1} needs both keypoints, because the constructor refuses an index that is not
    // below the number of keypoints.
    tavk::SpatialKeypointsList list({kp, kp}, {{0, 1}}, tavk::LengthUnit::METER);
    const auto back = json(list).get<tavk::SpatialKeypointsList>();
    EXPECT_EQ(back.keypoints.size(), 2u);
    EXPECT_EQ(back.edges, list.edges);
    EXPECT_EQ(back.unit, tavk::LengthUnit::METER);

    const auto packed = tavk::utility::serialization::toMsgpack(list);
    tavk::SpatialKeypointsList unpacked;
    tavk::utility::serialization::fromMsgpack(packed, unpacked);
    EXPECT_EQ(unpacked.keypoints[1].labelName, "nose");
    EXPECT_EQ(unpacked.edges, list.edges);

    QualifiedMessage message;
    // 2^40 does not fit in 32 bits, so the value would be lost if the path through JSON narrowed
    // it.
    message.sequenceNum = 1LL << 40;
    message.tsSystem = tavk::Timestamp{1, 500000000};
    const json j = message;
    EXPECT_EQ(j["Buffer::tsSystem"], json::parse(R"({"sec": 1, "nsec": 500000000})"));
    EXPECT_EQ(j.get<QualifiedMessage>().sequenceNum, 1LL << 40);
}

// A floating number is read into an integer by dropping its fraction; one whose integer part
// does not fit (or NaN, or an infinity) is refused by both readers, wherever the integer sits.
// Integer numbers keep their low-order bits as before.
TEST(JsonCodec, FloatsBeyondAnIntegerAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* key;
        json value;
        json read;          // the member's JSON form after reading, when accepted
        const char* error;  // a part of the error text, when refused
    };
    // Two rules meet here. A floating number is cut toward zero first and then checked, so -0.5
    // becomes 0 and fits u32, while -1.0 is refused. An integer number wraps instead: -1 becomes
    // 4294967295. Near 2^63 doubles are 1024 apart, so 9223372036854774784 is 2^63 - 1024, and
    // just below 2^64 they are 2048 apart. For containers the error names the member that holds
    // them, but a variant reports its inner key, 'value' or 'index'.
    const std::vector<Case> cases{
        {"u32", 1e20, {}, "number 1e+20 does not fit the 32-bit unsigned integer of 'u32'"},
        {"u32", -1.0, {}, "number -1.0 does not fit the 32-bit unsigned integer of 'u32'"},
        {"u32", -0.5, 0, nullptr},
        {"u32", 4294967295.0, 4294967295u, nullptr},
        {"u32", 4294967296.0, {}, "of 'u32'"},
        {"u32", -1, 4294967295u, nullptr},
        {"i32", 2147483648.0, {}, "number 2147483648.0 does not fit the 32-bit signed integer of 'i32'"},
        {"i32", 2147483647.9, 2147483647, nullptr},
        {"i32", -2147483648.9, -2147483648LL, nullptr},
        {"i32", -2147483649.0, {}, "of 'i32'"},
        {"i32", 2147483648, -2147483648LL, nullptr},
        {"i32", 1.5, 1, nullptr},
        {"i32", -1.5, -1, nullptr},
        {"i32", nan, {}, "number NaN does not fit the 32-bit signed integer of 'i32'"},
        {"i32", inf, {}, "number Infinity does not fit"},
        {"i32", -inf, {}, "number -Infinity does not fit"},
        {"i8", -128.0, -128, nullptr},
        {"i8", 127.5, 127, nullptr},
        {"i8", 128.0, {}, "8-bit signed integer of 'i8'"},
        {"i8", -129.0, {}, "of 'i8'"},
        {"u8", 255.9, 255, nullptr},
        {"u8", 256.0, {}, "8-bit unsigned integer of 'u8'"},
        {"i16", -32769.0, {}, "16-bit signed integer of 'i16'"},
        {"u16", 65535.0, 65535, nullptr},
        {"u16", 65536.0, {}, "16-bit unsigned integer of 'u16'"},
        {"i64", 9223372036854775807.0, {}, "64-bit signed integer of 'i64'"},  // that double is 2^63
        {"i64", 9223372036854774784.0, 9223372036854774784LL, nullptr},       // the largest below
        {"i64", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(), nullptr},
        {"i64", -1e19, {}, "of 'i64'"},
        {"u64", 18446744073709551616.0, {}, "64-bit unsigned integer of 'u64'"},
        {"u64", 18446744073709549568.0, 18446744073709549568ULL, nullptr},
        {"u64", -1.0, {}, "of 'u64'"},
        {"kind", 1e20, {}, "32-bit signed integer of 'kind'"},
        {"kind", 2.0, 2, nullptr},
        {"bytes", json::array({1, 255.0, 256.0}), {}, "8-bit unsigned integer of 'bytes'"},
        {"bytes", json::array({1, 255.0}), json::array({1, 255}), nullptr},
        {"maybe", 1e10, {}, "of 'maybe'"},
        {"maybe", nullptr, nullptr, nullptr},
        {"fixed", json::array({0, -1e10}), {}, "16-bit signed integer of 'fixed'"},
        {"pair", json::array({1, 200.0}), {}, "8-bit signed integer of 'pair'"},
        {"named", json::parse(R"({"a": 1, "b": -2.0})"), {}, "of 'named'"},
        {"byKind", json::parse(R"([[1e20, 0]])"), {}, "of 'byKind'"},
        {"byKind", json::parse(R"([[1, 3e9]])"), {}, "of 'byKind'"},
        {"choice", json::parse(R"({"index": 1, "value": 1e20})"), {}, "of 'value'"},
        {"choice", json::parse(R"({"index": 1, "value": 7.0})"), json::parse(R"({"index": 1, "value": 7})"), nullptr},
        {"choice", json::parse(R"({"index": 0, "value": "1e20"})"), json::parse(R"({"index": 0, "value": "1e20"})"),
         nullptr},
        {"choice", json::parse(R"({"index": 1e20, "value": 0})"), {}, "32-bit signed integer of 'index'"},
    };
    const json good = json(IntegerWidthsRecord{});
    for (const auto& c : cases) {
        json j = good;
        j[c.key] = c.value;
        // Runs every case through the strict and the tolerant reader, which must agree: tolerance
        // for missing keys does not extend to numbers that do not fit.
        for (const bool tolerant : {false, true}) {
            // A fresh record for each pass, so that a value accepted by the strict reader cannot
            // hide a member the tolerant one failed to set.
            IntegerWidthsRecord record;
            const std::string error = errorOf([&] {
                if (tolerant) {
                    tavk::utility::serialization::fromJsonOptional(j, record);
                } else {
                    j.get_to(record);
                }
            });
            // Names the case in a failure message. For NaN and the infinities dump() prints null,
            // so those cases are told apart by their position and error text.
            const std::string where = std::string(c.key) + " = " + c.value.dump() + (tolerant ? " (tolerant)" : "");
            if (c.error == nullptr) {
                EXPECT_EQ(error, "no error") << where;
                // Compares in JSON form, which lets one table cover integers, enums and
                // containers. nlohmann::json compares signed and unsigned numbers by value, so the
                // stored number type does not matter.
                EXPECT_EQ(json(record)[c.key], c.read) << where;
            } else {
                // With a start position of 0, rfind finds the text only at the very beginning, so
                // this is a prefix test. The line below then looks for the part that differs
                // between cases.
                EXPECT_EQ(error.rfind("[json.exception.out_of_range.406] number ", 0), 0u) << where << ": " << error;
                EXPECT_NE(error.find(c.error), std::string::npos) << where << ": " << error;
            }
        }
    }

    // MessagePack holds NaN, which JSON text cannot.
    json withNan = good;
    withNan["u16"] = nan;
    IntegerWidthsRecord record;
    EXPECT_THROW(tavk::utility::serialization::fromMsgpack(json::to_msgpack(withNan), record), json::out_of_range);
}

// The checked reader at the edges of each width, where a double rounds onto the limit: 2^63 is
// the first double beyond int64, 2^53 the last at which every integer is exact, -0.0 is zero.
TEST(JsonInteger, RefusalAtTheBoundariesOfEachWidth) {
    using tavk::utility::serialization::Fraction;
    using tavk::utility::serialization::integerRefusal;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double two53 = 9007199254740992.0, two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
    // Unscoped, so that std::to_string can take a width directly in the trace text, where i32
    // shows as 0 and u64 as 3.
    enum Width { i32, u32, i64, u64 };
    struct Case {
        json value;
        Width width;
        bool truncatedFits;
        bool wholeFits;  // with Fraction::refused
    };
    // Integer numbers are range-checked here too: 2147483648 is refused for i32, although the
    // member codec above wraps it. The two verdicts differ only for numbers with a fraction:
    // 1e-300 is cut to 0 and fits, but is not whole. -0.0 counts as a whole zero, even for an
    // unsigned width.
    const std::vector<Case> cases{
        {2147483647, i32, true, true},
        {2147483647.0, i32, true, true},
        {2147483648, i32, false, false},
        {2147483648.0, i32, false, false},
        {2147483648.0, u32, true, true},
        {-2147483648.0, i32, true, true},
        {-2147483649.0, i32, false, false},
        {-0.0, i32, true, true},
        {-0.0, u32, true, true},
        {-1, u32, false, false},
        {two53, i32, false, false},
        {two53, i64, true, true},
        {two63, i64, false, false},
        {-two63, i64, true, true},
        {two63, u64, true, true},
        {two64, u64, false, false},
        {9223372036854775807, i64, true, true},
        {9223372036854775808u, i64, false, false},
        {18446744073709551615u, u64, true, true},
        {nan, i64, false, false},
        {inf, u64, false, false},
        {-inf, i64, false, false},
        {1e-300, i32, true, false},
        {-1e-300, u32, true, false},
        {2.5, u32, true, false},
    };
    // Maps the run-time width to the template argument, with the last width handled by default.
    // The result is false in a condition when the number is accepted, and otherwise compares equal
    // to the reason.
    const auto refusal = [](const json& value, Width width, Fraction fraction) {
        switch (width) {
            case i32:
                return integerRefusal<std::int32_t>(value, fraction);
            case u32:
                return integerRefusal<std::uint32_t>(value, fraction);
            case i64:
                return integerRefusal<std::int64_t>(value, fraction);
            default:
                return integerRefusal<std::uint64_t>(value, fraction);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + " as width " + std::to_string(c.width));
        EXPECT_EQ(!refusal(c.value, c.width, Fraction::truncated), c.truncatedFits);
        EXPECT_EQ(!refusal(c.value, c.width, Fraction::refused), c.wholeFits);
    }
    // The text stops at the type. The member codec's messages go on with the key, as in "of
    // 'u32'", so this part must stay usable as the start of a longer sentence.
    EXPECT_EQ(integerRefusal<std::int64_t>(json(two63), Fraction::truncated),
              "number 9.223372036854776e+18 does not fit the 64-bit signed integer");
    EXPECT_EQ(integerRefusal<std::int32_t>(json(1e-300), Fraction::refused),
              "number 1e-300 is not a whole number for the 32-bit signed integer");
}

// The calibration file of the report, through the calibration reader.
TEST(JsonCodec, CalibrationVersionBeyondItsIntegerIsRefused) {
    // The calibration reader keeps the codec's message and appends a second line with the place
    // and the value, so the text contains a newline.
    EXPECT_EQ(errorOf([] { tavk::CalibrationHandler::fromJson(json::parse(R"({"version":1e20})")); }),
              "[json.exception.out_of_range.406] number 1e+20 does not fit the 32-bit unsigned integer of 'version'\n"
              "in the calibration JSON, at key version (value 1e+20)");
    // 4294967295.0 is the largest whole value of the 32-bit version, and it is accepted although
    // it is written as a floating number.
    EXPECT_EQ(tavk::CalibrationHandler::fromJson(json::parse(R"({"version":4294967295.0})")).getEepromData().version,
              4294967295u);
}

TEST(Keypoints, ConstructorsCheckEdges) {
    std::vector<tavk::Keypoint> two(2);
    // Duplicate edges and an edge in both directions are allowed; neither is merged or refused.
    EXPECT_NO_THROW(tavk::KeypointsList(two, {{0, 1}, {1, 0}, {0, 1}}));
    // Two keypoints give the valid indices 0 and 1, so 2 is the first one beyond the end.
    EXPECT_EQ(errorOf([&] { tavk::KeypointsList(two, {{0, 2}}); }), "Edge index out of range.");
    EXPECT_EQ(errorOf([&] { tavk::KeypointsList(two, {{1, 1}}); }), "Self-loop edges are not allowed.");
    // With no keypoints, the edge {0, 0} is both out of range and a self-loop. The expected text
    // shows that the range is checked first.
    EXPECT_EQ(errorOf([&] {
                  tavk::SpatialKeypointsList({}, {{0, 0}}, tavk::LengthUnit::METER);
              }),
              "Edge index out of range.");
}
