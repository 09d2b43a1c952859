/*
 * Pins the exact bytes and texts that the frame codec produces, and which ids it accepts. Expected
 * frames are written as hex split by field, so a changed width or byte order shows up directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/FrameCodec.hpp"

using namespace foxglove;

namespace {
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char such as 0xAA would give a negative index into `digits`.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
}  // namespace

TEST(ViewerFrameBytes, GoldenServerFrames) {
    const uint8_t payload[2] = {0xAA, 0xBB};
    // One opcode byte, the subscription id in 4 bytes and the timestamp in 8, both little-endian,
    // then the payload.
    EXPECT_EQ(hex(messageDataFrame(7, 1, payload, 2)), "01" "07000000" "0100000000000000" "aabb");
    EXPECT_EQ(hex(timeFrame(0x0102030405060708ull)), "02" "0807060504030201");

    ServiceResponse response{1, 2, "json", {0x10, 0x20, 0x30}};
    EXPECT_EQ(hex(serviceResponseFrame(response)), "03" "01000000" "02000000" "04000000" "6a736f6e" "102030");

    // With a nonzero status the message "x" follows its length, and the data {9, 9} is left out.
    AssetReply error{5, 1, "x", {9, 9}};
    EXPECT_EQ(hex(fetchAssetResponseFrame(error)), "04" "05000000" "01" "01000000" "78");
    AssetReply success{5, 0, "", {1, 2, 3}};
    EXPECT_EQ(hex(fetchAssetResponseFrame(success)), "04" "05000000" "00" "00000000" "010203");
}

TEST(ViewerFrameBytes, OperationHashIsFnv1a) {
    EXPECT_EQ(operationHash(""), 2166136261u);
    EXPECT_EQ(operationHash("a"), 0xE40C292Cu);
    EXPECT_EQ(operationHash("foobar"), 0xBF9CF968u);
}

TEST(ViewerFrameBytes, IdsAreExactUnsigned32BitIntegers) {
    using nlohmann::json;
    EXPECT_EQ(readId(json::parse("0")), 0u);
    EXPECT_EQ(readId(json::parse("4294967295")), 4294967295u);
    // 3.0 is refused although it is whole, because the parser stores it as a floating-point
    // number.
    for (const char* refused : {"4294967296", "4294967297", "-1", "3.9", "3.0", "true"}) {
        EXPECT_THROW(readId(json::parse(refused)), std::out_of_range) << refused;
    }
    EXPECT_THROW(readId(json::parse("\"3\"")), json::type_error);
    EXPECT_THROW(readId(json::parse("{}"), "id"), json::out_of_range);
}

TEST(ViewerFrameBytes, JsonTextIsCompactSortedAndStrictUtf8) {
    nlohmann::json value = {{"op", "status"}, {"message", "grüße"}, {"level", 1}};
    EXPECT_EQ(jsonText(value), "{\"level\":1,\"message\":\"grüße\",\"op\":\"status\"}");
    // The byte 0xFF never occurs in UTF-8, so serializing throws instead of replacing it.
    EXPECT_THROW(jsonText(nlohmann::json("bad\xFF")), nlohmann::json::type_error);
}
