/*
 * Checks how protocol records are turned into text or bytes and read back: Base64, the JSON of
 * channels, services and parameters, and the binary form of a service call. Several cases pin what
 * is lost or refused on the way, such as nested bytes returning as text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote_connection/websocket/protocol/Base64.hpp"
#include "remote_connection/websocket/protocol/FrameCodec.hpp"
#include "remote_connection/websocket/protocol/ProtocolRecords.hpp"

using foxglove::base64Decode;
using foxglove::base64Encode;
using nlohmann::json;

namespace {
std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
// Returns the decoder's message, or an empty string if the text was decoded, so a missing error
// fails the comparison.
std::string decodeError(const std::string& text) {
    try {
        base64Decode(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(ViewerBase64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
    }
    // These 24 bits split into the values 62, 63, 62, 63, which covers the two alphabet characters
    // that are neither letters nor digits.
    const std::vector<uint8_t> high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(high), "+/+/");
    EXPECT_EQ(base64Decode("+/+/"), high);
}

TEST(ViewerBase64, MalformedTexts) {
    EXPECT_EQ(decodeError("Zm9"), "Invalid base64 length!");
    EXPECT_EQ(decodeError("=m9v"), "Invalid padding in base64!");
    EXPECT_EQ(decodeError("Z=9v"), "Invalid padding in base64!");
    // Padding is valid just in the last group of four; here more text follows it.
    EXPECT_EQ(decodeError("Zg==Zm9v"), "Invalid padding in base64!");
    EXPECT_EQ(decodeError("Zm*v"), "Invalid character in base64!");
    // "=" third and a letter fourth: one byte, the fourth character is not looked at.
    EXPECT_EQ(base64Decode("Zg=A"), bytes("f"));
    EXPECT_EQ(base64Decode("Zm8="), bytes("fo"));
}

TEST(ViewerRecords, ChannelAndServiceJson) {
    foxglove::Channel channel(3, {"/cam", "protobuf", "tavk.Img", "AAE=", std::nullopt});
    EXPECT_EQ(foxglove::jsonText(json(channel)), R"({"encoding":"protobuf","id":3,"schema":"AAE=","schemaName":"tavk.Img","topic":"/cam"})");
    // An optional that is set but empty is still written, whereas the unset one above left its key
    // out.
    channel.schemaEncoding = "";
    EXPECT_EQ(json(channel).at("schemaEncoding"), "");

    // The request is described by the plain schema string and the response by a full definition.
    // The two unset optionals must not appear in the JSON.
    foxglove::ServiceWithoutId s{"keys", "keyPressed", std::nullopt, foxglove::ServiceRequestDefinition{"json", "", "", ""},
                                 std::string("req"), std::nullopt};
    EXPECT_EQ(foxglove::jsonText(json(foxglove::Service(2, s))),
              R"({"id":2,"name":"keys","requestSchema":"req","response":{"encoding":"json","schema":"","schemaEncoding":"","schemaName":""},"type":"keyPressed"})");
}

TEST(ViewerRecords, ParameterJsonForms) {
    using foxglove::Parameter;
    using foxglove::ParameterType;
    using foxglove::ParameterValue;
    EXPECT_EQ(foxglove::jsonText(json(Parameter("unset"))), R"({"name":"unset","value":null})");
    // At the top level the "type" entry marks the string as bytes; without it a reader could not
    // tell it from text.
    EXPECT_EQ(foxglove::jsonText(json(Parameter("b", ParameterValue(std::vector<uint8_t>{1, 2, 3})))),
              R"({"name":"b","type":"byte_array","value":"AQID"})");
    // Bytes nested in an array are a plain base64 string and read back as text.
    const Parameter nested("n", ParameterValue(std::vector<ParameterValue>{ParameterValue(std::vector<uint8_t>{1, 2, 3})}));
    EXPECT_EQ(foxglove::jsonText(json(nested)), R"({"name":"n","value":["AQID"]})");
    const auto back = json(nested).get<Parameter>();
    // The element carries no type mark, so this round trip changes bytes into a string.
    EXPECT_EQ(back.getValue().getValue<std::vector<ParameterValue>>()[0].getType(), ParameterType::STRING);

    EXPECT_EQ(json::parse(R"({"name":"x","value":"AQID","type":"byte_array"})").get<Parameter>().getType(), ParameterType::BYTE_ARRAY);
    EXPECT_EQ(json::parse(R"({"name":"x","value":"AQID"})").get<Parameter>().getType(), ParameterType::STRING);
    // The notation decides: 1e2 equals 100 but is parsed as floating point, so it does not become
    // an integer.
    EXPECT_EQ(json::parse(R"({"name":"x","value":1e2})").get<Parameter>().getType(), ParameterType::DOUBLE);
    EXPECT_EQ(json::parse(R"({"name":"x","value":-5})").get<Parameter>().getValue().getValue<int64_t>(), -5);
    // A missing value is allowed and means unset, while a missing name, checked next, is an error.
    EXPECT_EQ(json::parse(R"({"name":"x"})").get<Parameter>().getType(), ParameterType::NOT_SET);
    EXPECT_THROW(json::parse(R"({"value":1})").get<Parameter>(), json::out_of_range);
    // An unsigned value past the signed range is refused instead of turning negative.
    EXPECT_THROW(json::parse(R"({"name":"x","value":18446744073709551615})").get<Parameter>(), std::out_of_range);
    const auto map = json::parse(R"({"name":"m","value":{"a":true,"b":[1,"s"]}})").get<Parameter>();
    const auto& members = map.getValue().getValue<std::unordered_map<std::string, ParameterValue>>();
    EXPECT_TRUE(members.at("a").getValue<bool>());
    // The values sit in an unordered map, yet the text is predictable because the JSON object
    // sorts its keys.
    EXPECT_EQ(foxglove::jsonText(json(map)), R"({"name":"m","value":{"a":true,"b":[1,"s"]}})");
}

TEST(ViewerRecords, ServiceCallBinaryForm) {
    foxglove::ServiceResponse record;
    // The smallest record: service id, call id and encoding length, 4 little-endian bytes each,
    // with nothing after them.
    const uint8_t empty[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    record.read(empty, sizeof(empty));
    EXPECT_EQ(record.serviceId, 1u);
    EXPECT_EQ(record.callId, 2u);
    EXPECT_TRUE(record.encoding.empty());
    EXPECT_TRUE(record.data.empty());

    // The encoding would start at offset 12 and end at 12 + 9 = 21, past the 20 bytes given. The
    // length has to be checked before the text is read.
    const uint8_t tooLong[20] = {1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 'j', 's', 'o', 'n', 1, 2, 3, 4};
    try {
        record.read(tooLong, sizeof(tooLong));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid service response encoding length, payload size: 20, offset: 12, encoding length: 9");
    }
    // 12 header bytes, 4 for "json" and 3 of data make 19; the data has no length of its own and
    // takes what is left.
    const uint8_t full[19] = {7, 0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 'j', 's', 'o', 'n', 1, 2, 3};
    record.read(full, sizeof(full));
    EXPECT_EQ(record.encoding, "json");
    EXPECT_EQ(record.data, (std::vector<uint8_t>{1, 2, 3}));
    // write() gets just a pointer, so the buffer must already have size() bytes. Comparing whole
    // vectors checks that size as well as the content.
    std::vector<uint8_t> written(record.size());
    record.write(written.data());
    EXPECT_EQ(written, std::vector<uint8_t>(full, full + sizeof(full)));
}
