// Golden bytes of the device wire encoding and the decoder's status texts.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavk/common/Color.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"
#include "tavk/serialization/Wire.hpp"

using Bytes = std::vector<std::uint8_t>;
using tavk::SerializationType;
using tavk::utility::deserialize;
using tavk::utility::serializeToWire;

namespace {

template <class T>
T decode(const Bytes& bytes) {
    T value{};
    deserialize<SerializationType::LIBNOP_BYTES>(bytes, value);
    return value;
}

template <class T>
std::string decodeError(const Bytes& bytes) {
    T value{};
    try {
        deserialize<SerializationType::LIBNOP_BYTES>(bytes, value);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

struct WithCount3 {
    std::int32_t a = 0, b = 0, c = 0;
    TAVK_MEMBER_LIST(WithCount3, a, b, c)
};
struct WithVariant {
    std::variant<std::int32_t, std::pair<float, float>, tavk::Color> v;
    TAVK_MEMBER_LIST(WithVariant, v)
};

}  // namespace

TEST(WireEncoding, ScalarAndContainerGoldenBytes) {
    EXPECT_EQ(serializeToWire<std::int64_t>(-65), (Bytes{0x84, 0xBF}));
    EXPECT_EQ(serializeToWire<std::int64_t>(-64), (Bytes{0xC0}));
    EXPECT_EQ(serializeToWire<std::int64_t>(127), (Bytes{0x7F}));
    EXPECT_EQ(serializeToWire<std::int64_t>(128), (Bytes{0x85, 0x80, 0x00}));
    EXPECT_EQ(serializeToWire<std::uint32_t>(200), (Bytes{0x80, 0xC8}));
    EXPECT_EQ(serializeToWire<std::uint32_t>(300), (Bytes{0x81, 0x2C, 0x01}));
    EXPECT_EQ(serializeToWire<std::uint32_t>(70000), (Bytes{0x82, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(serializeToWire(1.0f), (Bytes{0x88, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(serializeToWire(std::string("abc")), (Bytes{0xBD, 0x03, 0x61, 0x62, 0x63}));
    EXPECT_EQ(serializeToWire(std::string()), (Bytes{0xBD, 0x00}));
    EXPECT_EQ(serializeToWire(std::vector<std::int32_t>{1, 2}), (Bytes{0xBC, 0x08, 1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(serializeToWire(std::vector<float>{}), (Bytes{0xBA, 0x00}));
    EXPECT_EQ(serializeToWire(std::array<float, 3>{}),
              (Bytes{0xBA, 0x03, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0}));
    EXPECT_EQ(serializeToWire(std::optional<std::uint16_t>(5)), (Bytes{0x05}));
    EXPECT_EQ(serializeToWire(std::optional<std::uint16_t>()), (Bytes{0xBE}));
    EXPECT_EQ(serializeToWire(tavk::Color(1, 0, 0, 1)),
              (Bytes{0xB9, 0x04, 0x88, 0x00, 0x00, 0x80, 0x3F, 0x88, 0x00, 0x00, 0x00,
                     0x00, 0x88, 0x00, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x80, 0x3F}));
    std::map<std::string, std::shared_ptr<tavk::ADatatype>> group{{"b", std::make_shared<tavk::Buffer>()},
                                                                  {"a", nullptr}};
    EXPECT_EQ(serializeToWire(group), (Bytes{0xBB, 0x02, 0xBD, 0x01, 0x61, 0xBE, 0xBD, 0x01, 0x62, 0xBE}));
}

TEST(WireEncoding, RoundTripsValues) {
    EXPECT_EQ(decode<std::int64_t>({0x84, 0xBF}), -65);
    EXPECT_EQ(decode<std::uint32_t>({0x82, 0x70, 0x11, 0x01, 0x00}), 70000u);
    EXPECT_EQ(decode<std::string>({0xBD, 0x03, 0x61, 0x62, 0x63}), "abc");
    EXPECT_EQ(decode<std::vector<std::int32_t>>({0xBC, 0x08, 1, 0, 0, 0, 2, 0, 0, 0}),
              (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(decode<std::optional<std::uint16_t>>({0xBE}), std::nullopt);
    EXPECT_EQ(decode<std::optional<std::uint16_t>>({0x05}), std::optional<std::uint16_t>(5));

    tavk::RotatedRect rect(tavk::Point2f(10, 20), tavk::Size2f(4, 2), 30);
    const auto back = decode<tavk::RotatedRect>(serializeToWire(rect));
    EXPECT_EQ(back.center.x, 10);
    EXPECT_EQ(back.size.height, 2);
    EXPECT_EQ(back.angle, 30);

    WithVariant variant;
    variant.v = std::pair<float, float>(1.5f, 2.5f);
    const auto bytes = serializeToWire(variant);
    EXPECT_EQ(bytes[2], 0xB8);  // structure, count, then the variant prefix and its index
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(std::get<1>(decode<WithVariant>(bytes).v), (std::pair<float, float>(1.5f, 2.5f)));
}

TEST(WireEncoding, DecodeFailuresGiveStatusTexts) {
    struct Case {
        const char* what;
        std::string error;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"fixed array with another count",
         decodeError<std::array<float, 3>>(
             {0xBA, 0x04, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0, 0x88, 0, 0, 0, 0}),
         "Invalid Container Length"},
        {"member count one too high", decodeError<WithCount3>({0xB9, 0x04, 0x01, 0x02, 0x03, 0x04}),
         "Invalid Member Count"},
        {"binary length not a multiple", decodeError<std::vector<std::uint32_t>>({0xBC, 0x06, 1, 2, 3, 4, 5, 6}),
         "Invalid Container Length"},
        {"string longer than input", decodeError<std::string>({0xBD, 0x05, 0x61, 0x62}), "Read Limit Reached"},
        {"structure prefix missing", decodeError<tavk::Color>({0xBA, 0x04}), "Unexpected Encoding Type"},
        {"wider integer form", decodeError<std::uint16_t>({0x82, 1, 0, 0, 0}), "Unexpected Encoding Type"},
        {"signed form into unsigned", decodeError<std::uint32_t>({0x84, 0x01}), "Unexpected Encoding Type"},
        {"truncated structure", decodeError<tavk::Color>({0xB9, 0x04, 0x88, 0x00}), "Read Limit Reached"},
        {"empty input", decodeError<tavk::Timestamp>({}), "Read Limit Reached"},
        {"variant index past alternatives", decodeError<WithVariant>({0xB9, 0x01, 0xB8, 0x03, 0x00}),
         "Unexpected Variant Type"},
        {"variant alternative fails", decodeError<WithVariant>({0xB9, 0x01, 0xB8, 0x02, 0xBA}),
         "converting libnop object to variant failed: nop::Encoding::Read failed"},
        {"variant negative index", decodeError<WithVariant>({0xB9, 0x01, 0xB8, 0xFF, 0x00}),
         "converting libnop object to variant failed: invalid index"},
        {"shared message pointer not nil", decodeError<std::shared_ptr<tavk::Buffer>>({0xB9, 0x00}),
         "Unexpected Encoding Type"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
}

TEST(WireEncoding, StatusTextTable) {
    EXPECT_STREQ(tavk::utility::nopStatusText(0), "No Error");
    EXPECT_STREQ(tavk::utility::nopStatusText(11), "Duplicate Table Hash");
    EXPECT_STREQ(tavk::utility::nopStatusText(18), "Debug Error");
    EXPECT_STREQ(tavk::utility::nopStatusText(19), "Unknown Error");
    EXPECT_STREQ(tavk::utility::nopStatusText(-1), "Unknown Error");
}

TEST(WireEncoding, SerializeAppendsToExistingBytes) {
    Bytes bytes{0xAA};
    tavk::utility::serialize<SerializationType::LIBNOP_BYTES>(tavk::Timestamp{1, 2}, bytes);
    EXPECT_EQ(bytes, (Bytes{0xAA, 0xB9, 0x02, 0x01, 0x02}));
}

TEST(MessageBase, BufferAndTransformableBufferMetadata) {
    Bytes metadata{0x11, 0x22};
    tavk::DatatypeEnum type{};
    tavk::Buffer().serialize(metadata, type);
    EXPECT_EQ(metadata, (Bytes{0xB9, 0x04, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE}));
    EXPECT_EQ(type, tavk::DatatypeEnum::Buffer);

    tavk::TransformableBuffer().serialize(metadata, type);
    EXPECT_EQ(metadata, (Bytes{0xB9, 0x05, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0xBE}));
    EXPECT_EQ(type, tavk::DatatypeEnum::TransformableBuffer);

    Bytes untouched{0x33};
    tavk::ADatatype().serialize(untouched, type);
    EXPECT_EQ(untouched, Bytes{0x33});
    EXPECT_EQ(type, tavk::DatatypeEnum::ADatatype);
}

TEST(MessageBase, BufferRoundTripKeepsEveryMember) {
    tavk::Buffer buffer;
    buffer.sequenceNum = -70000;
    buffer.ts = {5, -6};
    buffer.tsDevice = {7, 8};
    buffer.tsSystem = tavk::Timestamp{9, 10};
    Bytes metadata;
    tavk::DatatypeEnum type{};
    buffer.serialize(metadata, type);
    const auto back = decode<tavk::Buffer>(metadata);
    EXPECT_EQ(back.sequenceNum, -70000);
    EXPECT_EQ(back.ts, (tavk::Timestamp{5, -6}));
    EXPECT_EQ(back.tsDevice, (tavk::Timestamp{7, 8}));
    EXPECT_EQ(back.tsSystem, (tavk::Timestamp{9, 10}));
}
