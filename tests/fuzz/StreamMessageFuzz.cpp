// Stream packets from a device: trailer, datatype dispatch and every metadata decoder; and the
// reader that collects message groups and packetized data from a sequence of packets.
#include <cstring>
#include <stdexcept>
#include <utility>

#include "FuzzHarness.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationConfig.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace {

using fuzz::Bytes;
using tavk::StreamMessageParser;

// Lays a packet out as the parser takes it: payload first, then the serialized metadata. A message
// without data gives a packet of metadata alone.
Bytes packetOf(const tavk::ADatatype& message) {
    Bytes packet;
    if (message.data) {
        // as_const selects the const getData, as the message is only read here.
        const auto payload = std::as_const(*message.data).getData();
        packet.assign(payload.begin(), payload.end());
    }
    const auto metadata = StreamMessageParser::serializeMetadata(message);
    packet.insert(packet.end(), metadata.begin(), metadata.end());
    return packet;
}

// A packet with the given metadata bytes under any datatype number.
Bytes rawPacket(const Bytes& metadata, std::int32_t datatype) {
    Bytes packet = metadata;
    // Appends the datatype and then the metadata size, each as four bytes with the lowest first.
    // Two metadata bytes under datatype 5 are followed by 05 00 00 00 02 00 00 00 and then the end
    // marker. The cast to unsigned keeps the shift well defined for a negative number.
    for (const auto v : {datatype, static_cast<std::int32_t>(metadata.size())})
        for (int i = 0; i < 4; ++i) packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    packet.insert(packet.end(), std::begin(StreamMessageParser::END_MARKER), std::end(StreamMessageParser::END_MARKER));
    return packet;
}

// Copies the bytes into an allocation of exactly their size, so a read past the packet leaves it.
// Empty input still allocates one byte, which gives a valid pointer with length 0. The packet
// takes ownership, and its deleter has to be delete[] to match the array new.
tavk::OwnedPacket owned(const Bytes& bytes) {
    auto* data = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return tavk::OwnedPacket(data, static_cast<std::uint32_t>(bytes.size()), -1, [](std::uint8_t* p) { delete[] p; });
}

std::vector<Bytes> messageSeeds() {
    std::vector<Bytes> seeds;
    tavk::ImgFrame frame;
    frame.setWidth(4);
    frame.setHeight(2);
    frame.setType(tavk::ImgFrame::Type::GRAY8);
    // Eight bytes are exactly the 4 by 2 pixels of GRAY8, at one byte each, so payload and
    // declared size agree.
    frame.setData(Bytes(8, 0x11));
    seeds.push_back(packetOf(frame));
    tavk::NNData nn;
    seeds.push_back(packetOf(nn));
    tavk::ImgDetections detections;
    // One default detection, so the detection list in the metadata is not empty.
    detections.detections.emplace_back();
    seeds.push_back(packetOf(detections));
    // Default-made messages are enough here, since the seeds only have to reach each decoder with
    // a well-formed packet; changing the contents is left to the fuzzer.
    for (const auto& m : std::initializer_list<std::shared_ptr<tavk::ADatatype>>{
             std::make_shared<tavk::Buffer>(), std::make_shared<tavk::EncodedFrame>(),
             std::make_shared<tavk::ImgAnnotations>(), std::make_shared<tavk::IMUData>(),
             std::make_shared<tavk::PointCloudData>(), std::make_shared<tavk::SystemInformation>(),
             std::make_shared<tavk::PipelineEvent>(), std::make_shared<tavk::TransformData>(),
             std::make_shared<tavk::GateControl>(), std::make_shared<tavk::AutoCalibrationConfig>(),
             std::make_shared<tavk::PacketizedData>(2, 100)})
        seeds.push_back(packetOf(*m));
    // Every datatype number with an empty structure: each decoder's first refusal.
    for (std::int32_t datatype = 0; datatype < 90; ++datatype) seeds.push_back(rawPacket({0xB9, 0x00}, datatype));
    return seeds;
}

// Parses the whole input as one packet and drops the result. A std::exception is an accepted
// outcome for malformed bytes and is swallowed without a note; anything else thrown leaves the
// harness.
void runMessage(const std::uint8_t* data, std::size_t size) {
    try {
        StreamMessageParser::parseMessage(owned(Bytes(data, data + size)));
    } catch (const std::exception&) {
    }
}

TARVIK_FUZZ_HARNESS(stream_message, runMessage, messageSeeds)

// The reader sees the records of the input as consecutive packets.
void runReader(const std::uint8_t* data, std::size_t size) {
    // A record holds a packet and a repeat count, so a short input can stand for a long stream.
    // The state below lives outside the lambda because one read may ask for several packets and
    // the next read must go on from there.
    fuzz::Records records{data, size};
    Bytes current;
    std::uint32_t left = 0;
    std::uint64_t served = 0;
    tavk::StreamMessageReader reader([&]() -> tavk::OwnedPacket {
        // A loop, not an if, because a record may carry a count of 0 and is then passed over. next
        // refills both current and left.
        while (left == 0) {
            if (!records.next(current, left)) throw std::runtime_error("end of stream");
        }
        --left;
        // Bounds the work, as a few bytes can ask for a huge repeat count. The count runs over all
        // reads together: 200,000 packets are served and the next request throws.
        if (++served > 200000) throw std::runtime_error("stream too long");
        // Each repeat gets a fresh copy, since the reader takes ownership of the packet and
        // current is still needed for the next one.
        return owned(current);
    });
    // At most 16 messages are read. A refused one does not end the run: the next read starts at
    // whatever packet follows.
    for (int i = 0; i < 16; ++i) {
        try {
            reader.read();
        } catch (const std::exception& e) {
            // Ends the run once the source is exhausted. The texts must equal those thrown in the
            // lambda, or the remaining rounds would only meet the same exception again.
            if (std::strcmp(e.what(), "end of stream") == 0 || std::strcmp(e.what(), "stream too long") == 0) return;
        }
    }
}

std::vector<Bytes> readerSeeds() {
    std::vector<Bytes> seeds;
    {
        // A group with a nested group, then a plain buffer.
        auto inner = std::make_shared<tavk::MessageGroup>();
        inner->add("info", std::make_shared<tavk::SystemInformation>());
        tavk::MessageGroup group;
        group.add("left", std::make_shared<tavk::Buffer>());
        group.add("nested", inner);
        Bytes input;
        // The callback runs once per packet, and each becomes its own record in the order written.
        // The reader relies on that order to match packets to the group's members.
        tavk::writeStreamMessage(group, [&](std::span<const std::uint8_t> payload, const Bytes& metadata) {
            Bytes packet(payload.begin(), payload.end());
            packet.insert(packet.end(), metadata.begin(), metadata.end());
            fuzz::appendRecord(input, packet);
        });
        // A message after the group, so a second read shows whether the first took exactly the
        // group's packets.
        fuzz::appendRecord(input, packetOf(tavk::Buffer{}));
        seeds.push_back(input);
    }
    {
        // A message split into a packetized announcement and its chunks.
        tavk::Buffer big;
        big.setData(Bytes(300, 0x5A));
        Bytes input;
        // The 300 payload bytes alone exceed two pieces of 128, so the reader has to join several
        // chunks to get the message back.
        for (const auto& packet : tavk::splitIntoPackets(packetOf(big), 128)) fuzz::appendRecord(input, packet);
        seeds.push_back(input);
    }
    // Reproducer: 20,000 nested groups once overflowed the reading thread's stack.
    {
        tavk::MessageGroup group;
        group.add("g", std::make_shared<tavk::Buffer>());
        Bytes input;
        // Only the group's own packet is written, not that of its member. Repeated from one
        // record, each copy is therefore read as the member "g" of the copy before it, down to the
        // plain buffer that ends the chain. 20,000 stays below the cap in runReader.
        fuzz::appendRecord(input, packetOf(group), 20000);
        fuzz::appendRecord(input, packetOf(tavk::Buffer{}));
        seeds.push_back(input);
    }
    // Reproducer: an announcement of 400 MiB once reserved it before any chunk arrived.
    {
        Bytes input;
        // Announces 419,430,400 bytes in a packet of a few bytes, with no chunk after it, so the
        // reader meets the end of the stream while still collecting.
        fuzz::appendRecord(input, packetOf(tavk::PacketizedData(3, 400u << 20)));
        seeds.push_back(input);
    }
    return seeds;
}

TARVIK_FUZZ_HARNESS(stream_reader, runReader, readerSeeds)

}  // namespace
