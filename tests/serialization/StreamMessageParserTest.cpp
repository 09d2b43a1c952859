// Stream packet framing: trailer checks, dispatch, payload memories and the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using Bytes = std::vector<std::uint8_t>;
using tavk::StreamMessageParser;

namespace {

Bytes trailer(std::int32_t datatype, std::int32_t metadataSize) {
    Bytes out;
    for (const auto v : {datatype, metadataSize}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    }
    out.insert(out.end(), std::begin(StreamMessageParser::END_MARKER), std::end(StreamMessageParser::END_MARKER));
    return out;
}

// payload, then metadata and trailer as the writer produces them
Bytes packetOf(const tavk::ADatatype& message, const Bytes& payload) {
    Bytes packet = payload;
    const auto tail = StreamMessageParser::serializeMetadata(message);
    packet.insert(packet.end(), tail.begin(), tail.end());
    return packet;
}

std::string parseError(Bytes packet) {
    try {
        StreamMessageParser::parseMessage(std::move(packet));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

Bytes withTrailer(std::size_t bodySize, std::int32_t datatype, std::int32_t metadataSize) {
    Bytes packet(bodySize, 0);
    const auto tail = trailer(datatype, metadataSize);
    packet.insert(packet.end(), tail.begin(), tail.end());
    return packet;
}

}  // namespace

TEST(StreamMessageParser, TrailerAndDispatchFailures) {
    struct Case {
        Bytes packet;
        std::string expected;
    };
    Bytes badMetadata = withTrailer(4, 1, 4);
    badMetadata[0] = 0xBA;
    const std::vector<Case> cases{
        {Bytes(23, 0), "Bad packet, couldn't parse (not enough data), total size 23"},
        {withTrailer(6, 2, -1),
         "Bad packet, couldn't parse (metadata size negative), total size 30, type 2, metadata size -1"},
        {withTrailer(16, 1, 20),
         "Bad packet, couldn't parse (data too small), total size 40, type 1, metadata size 20"},
        {withTrailer(16, 1, 25),
         "Bad packet, couldn't parse (metadata size larger than packet length), total size 40, type 1, metadata size "
         "25"},
        {withTrailer(0, 78, 0), "Bad packet, couldn't parse"},
        {withTrailer(0, -1, 0), "Bad packet, couldn't parse"},
        {withTrailer(0, 52, 0),
         "Cannot parse custom Transformable on device; use a supported type such as ImgDetections, AprilTags, or "
         "Tracklets or run as host "
         "form custom Transformable messages"},
        {badMetadata, "Unexpected Encoding Type"},
        {withTrailer(0, 1, 0), "Read Limit Reached"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.packet), c.expected);

    const tavk::PacketView null{};
    EXPECT_THROW(StreamMessageParser::parsePacketTrailer(&null), std::runtime_error);
    EXPECT_THROW(StreamMessageParser::parsePacketTrailer(nullptr), std::runtime_error);
}

TEST(StreamMessageParser, BarePacketGivesEmptyADatatype) {
    const auto message = StreamMessageParser::parseMessage(withTrailer(0, 0, 0));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->getDatatype(), tavk::DatatypeEnum::ADatatype);
    EXPECT_EQ(message->data->getSize(), 0u);
    EXPECT_TRUE(std::dynamic_pointer_cast<tavk::VectorMemory>(message->data));
}

TEST(StreamMessageParser, SerializeMetadataLayout) {
    // 30 metadata bytes: 2 + sequence number 9 + ts 12 + tsDevice 6 + empty tsSystem 1.
    tavk::Buffer buffer;
    buffer.sequenceNum = 1LL << 40;
    buffer.ts = tavk::Timestamp{1LL << 40, 0};
    buffer.tsDevice = tavk::Timestamp{1024, 0};
    Bytes metadata;
    tavk::DatatypeEnum type{};
    buffer.serialize(metadata, type);
    ASSERT_EQ(metadata.size(), 30u);
    const auto out = StreamMessageParser::serializeMetadata(buffer);
    ASSERT_EQ(out.size(), 54u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 30), metadata);
    EXPECT_EQ(Bytes(out.begin() + 30, out.end()), trailer(1, 30));
    EXPECT_TRUE(StreamMessageParser::serializeMetadata(std::shared_ptr<const tavk::ADatatype>()).empty());
}

TEST(StreamMessageParser, PayloadStaysInTheOwnedPacketBuffer) {
    tavk::Buffer buffer;
    buffer.sequenceNum = 42;
    Bytes payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const Bytes packet = packetOf(buffer, payload);

    auto* raw = new std::uint8_t[packet.size()];
    std::memcpy(raw, packet.data(), packet.size());
    int released = 0;
    auto message = StreamMessageParser::parseMessage(
        tavk::OwnedPacket(raw, static_cast<std::uint32_t>(packet.size()), -1, [&](std::uint8_t* p) {
            ++released;
            delete[] p;
        }));
    auto parsed = std::dynamic_pointer_cast<tavk::Buffer>(message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sequenceNum, 42);
    EXPECT_EQ(parsed->getData().data(), raw);  // no copy: the payload is the packet's own bytes
    EXPECT_EQ(parsed->getData().size(), 100u);
    EXPECT_EQ(parsed->data->getMaxSize(), packet.size());
    EXPECT_TRUE(std::dynamic_pointer_cast<tavk::StreamPacketMemory>(parsed->data));
    EXPECT_THROW(parsed->data->setSize(packet.size() + 1), std::invalid_argument);

    auto copy = std::make_shared<tavk::Buffer>(*parsed);
    parsed.reset();
    message.reset();
    EXPECT_EQ(released, 0);  // the copy still shares the payload
    copy.reset();
    EXPECT_EQ(released, 1);
}

TEST(StreamMessageParser, FailedParseReleasesThePacket) {
    Bytes packet = withTrailer(4, 1, 4);
    packet[0] = 0xBA;
    auto* raw = new std::uint8_t[packet.size()];
    std::memcpy(raw, packet.data(), packet.size());
    int released = 0;
    EXPECT_THROW(StreamMessageParser::parseMessage(tavk::OwnedPacket(raw, static_cast<std::uint32_t>(packet.size()), -1,
                                                                     [&](std::uint8_t* p) {
                                                                         ++released;
                                                                         delete[] p;
                                                                     })),
                 std::runtime_error);
    EXPECT_EQ(released, 1);
}

TEST(StreamMessageParser, ByteVectorAndBorrowedFormsCopyThePayload) {
    tavk::Buffer buffer;
    buffer.sequenceNum = 7;
    const Bytes payload(100, 0x5A);
    const Bytes packet = packetOf(buffer, payload);

    auto fromVector = std::dynamic_pointer_cast<tavk::Buffer>(StreamMessageParser::parseMessage(packet));
    ASSERT_TRUE(fromVector);
    EXPECT_EQ(fromVector->sequenceNum, 7);
    EXPECT_TRUE(std::dynamic_pointer_cast<tavk::VectorMemory>(fromVector->data));
    EXPECT_EQ(Bytes(fromVector->getData().begin(), fromVector->getData().end()), payload);

    const tavk::PacketView view{packet.data(), static_cast<std::uint32_t>(packet.size()), -1};
    auto borrowed = std::dynamic_pointer_cast<tavk::Buffer>(StreamMessageParser::parseMessage(&view));
    ASSERT_TRUE(borrowed);
    EXPECT_NE(borrowed->getData().data(), packet.data());
    EXPECT_EQ(Bytes(borrowed->getData().begin(), borrowed->getData().end()), payload);

    const tavk::PacketView withFd{packet.data(), static_cast<std::uint32_t>(packet.size()), 9};
    auto shared = std::dynamic_pointer_cast<tavk::Buffer>(StreamMessageParser::parseMessage(&withFd));
    ASSERT_TRUE(shared);
    auto memory = std::dynamic_pointer_cast<tavk::SharedMemory>(shared->data);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->getFd(), 9);
    EXPECT_TRUE(shared->getData().empty());
}

TEST(StreamMessageParser, TrailingMetadataBytesAreIgnored) {
    tavk::Buffer buffer;
    buffer.sequenceNum = 3;
    Bytes metadata;
    tavk::DatatypeEnum type{};
    buffer.serialize(metadata, type);
    metadata.push_back(0xFF);
    Bytes packet = metadata;
    const auto tail = trailer(1, static_cast<std::int32_t>(metadata.size()));
    packet.insert(packet.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::dynamic_pointer_cast<tavk::Buffer>(StreamMessageParser::parseMessage(packet))->sequenceNum, 3);
}
