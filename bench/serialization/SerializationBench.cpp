// Parse and serialize cost of a frame-sized metadata record and of a message with a 6 MB
// payload, in paired rounds: the parses against one memcpy of that payload into a buffer
// allocated once (the limit a zero-copy parse should beat), and the metadata of the 6 MB message
// against the same message without a payload, which writes the same metadata bytes (the payload
// travels from its own buffer, so its size must not show).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../support/Rules.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using Clock = std::chrono::steady_clock;
using tavk::StreamMessageParser;

namespace {

template <class F>
double nanosecondsPerRun(F&& f, int runs) {
    f();  // warm up
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

std::vector<std::uint8_t> packetOf(const tavk::Buffer& message) {
    std::vector<std::uint8_t> packet(message.getData().begin(), message.getData().end());
    const auto tail = StreamMessageParser::serializeMetadata(message);
    packet.insert(packet.end(), tail.begin(), tail.end());
    return packet;
}

volatile std::size_t sink;

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "serialization_bench", 3);
    // A record of about the size of an image frame's metadata: Buffer members, a transformation
    // with crops and distortion, and two tensor descriptors.
    tavk::NNData record;
    record.sequenceNum = 123456;
    record.tsDevice = {12, 345678901};
    record.addTensor("boxes", std::vector<float>(8));
    record.addTensor("scores", std::vector<float>(2));
    tavk::ImgTransformation transformation;
    transformation.srcWidth = transformation.width = 1920;
    transformation.srcHeight = transformation.height = 1080;
    transformation.distortionCoefficients.assign(14, 0.01f);
    transformation.srcCrops.resize(2);
    record.transformation = transformation;
    record.setData(std::vector<std::uint8_t>{});
    const auto recordPacket = packetOf(record);
    const double recordSerialize =
        nanosecondsPerRun([&] { sink = StreamMessageParser::serializeMetadata(record).size(); }, 20000);
    const double recordParse =
        nanosecondsPerRun([&] { sink = StreamMessageParser::parseMessage(recordPacket) != nullptr; }, 20000);
    bench.note("frame-sized metadata (%zu bytes): serialize %.0f ns, parse %.0f ns", recordPacket.size() - 24,
               recordSerialize, recordParse);

    constexpr std::size_t payloadSize = 6 * 1024 * 1024;
    constexpr int runs = 20;
    tavk::Buffer big;
    big.setData(std::vector<std::uint8_t>(payloadSize, 0x5A));
    const auto bigPacket = packetOf(big);
    std::vector<std::uint8_t> target(payloadSize, 0);
    const auto copies = [&] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) {
                std::memcpy(target.data(), bigPacket.data(), payloadSize);
                sink = target[1];
            }
        });
    };
    tavk::Buffer empty = big;
    empty.setData(std::vector<std::uint8_t>{});
    if (StreamMessageParser::serializeMetadata(empty) != StreamMessageParser::serializeMetadata(big)) {
        std::fprintf(stderr, "the metadata of a message depends on its payload\n");
        return 1;
    }
    // A round is 200000 calls a side, in 20 interleaved slices: each side's whole round, one
    // after the other, caught the machine's load in different moments, and the ratio of two
    // equal costs ran from 0.4 to 1.4.
    constexpr int metadataSlices = 20;
    constexpr int metadataRunsPerSlice = 10000;
    const auto metadataOf = [&](const tavk::Buffer& message) {
        return benchsupport::timed([&] {
            for (int i = 0; i < metadataRunsPerSlice; ++i)
                sink = StreamMessageParser::serializeMetadata(message).size();
        });
    };
    bench.interleavedCost(
        "serialize metadata of a 6 MB message", "the same metadata of the message without its payload", metadataSlices,
        [&] { return metadataOf(big); }, [&] { return metadataOf(empty); }, benchsupport::atMost(1.1));
    // The link hands its buffer over; the received packets are prepared before the clock starts.
    bench.cost("parse a 6 MB packet the link hands over", "memcpy of the payload", [&] {
        std::vector<std::uint8_t*> received;
        for (int i = 0; i < runs; ++i) {
            auto* raw = new std::uint8_t[bigPacket.size()];
            std::memcpy(raw, bigPacket.data(), bigPacket.size());
            received.push_back(raw);
        }
        std::vector<std::shared_ptr<tavk::ADatatype>> messages;
        messages.reserve(runs);
        const double t = benchsupport::timed([&] {
            for (auto* raw : received) {
                messages.push_back(StreamMessageParser::parseMessage(tavk::OwnedPacket(
                    raw, static_cast<std::uint32_t>(bigPacket.size()), -1, [](std::uint8_t* q) { delete[] q; })));
            }
        });
        return t;
    }, copies, benchsupport::atMost(1.0));
    const tavk::PacketView view{bigPacket.data(), static_cast<std::uint32_t>(bigPacket.size()), -1};
    bench.cost("parse a borrowed 6 MB packet (one copy)", "memcpy of the payload", [&] {
        return benchsupport::timed([&] {
            for (int i = 0; i < runs; ++i) sink = StreamMessageParser::parseMessage(&view) != nullptr;
        });
    }, copies, benchsupport::noGoal());
    return bench.finish();
}
