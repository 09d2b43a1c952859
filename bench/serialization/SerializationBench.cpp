// Parse and serialize cost of a frame-sized metadata record and of a message with a 6 MB
// payload, next to one memcpy of that payload (the limit a zero-copy parse should beat).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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

int main() {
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
    std::printf("frame-sized metadata (%zu bytes): serialize %.0f ns, parse %.0f ns\n", recordPacket.size() - 24,
                recordSerialize, recordParse);

    constexpr std::size_t payloadSize = 6 * 1024 * 1024;
    tavk::Buffer big;
    big.setData(std::vector<std::uint8_t>(payloadSize, 0x5A));
    const auto bigPacket = packetOf(big);
    std::vector<std::uint8_t> target(payloadSize);
    const double copy = nanosecondsPerRun(
        [&] {
            std::memcpy(target.data(), bigPacket.data(), payloadSize);
            sink = target[1];
        },
        200);
    const double serialize =
        nanosecondsPerRun([&] { sink = StreamMessageParser::serializeMetadata(big).size(); }, 2000);
    // The link hands its buffer over; prepare the received packets outside the timed loop.
    constexpr int ownedRuns = 20;
    std::vector<std::uint8_t*> received;
    for (int i = 0; i < ownedRuns; ++i) {
        auto* raw = new std::uint8_t[bigPacket.size()];
        std::memcpy(raw, bigPacket.data(), bigPacket.size());
        received.push_back(raw);
    }
    std::vector<std::shared_ptr<tavk::ADatatype>> messages;
    messages.reserve(ownedRuns);
    const auto ownedStart = Clock::now();
    for (auto* raw : received) {
        messages.push_back(StreamMessageParser::parseMessage(tavk::OwnedPacket(
            raw, static_cast<std::uint32_t>(bigPacket.size()), -1, [](std::uint8_t* p) { delete[] p; })));
    }
    const double parseOwned = std::chrono::duration<double, std::nano>(Clock::now() - ownedStart).count() / ownedRuns;
    messages.clear();
    const tavk::PacketView view{bigPacket.data(), static_cast<std::uint32_t>(bigPacket.size()), -1};
    const double parseCopy =
        nanosecondsPerRun([&] { sink = StreamMessageParser::parseMessage(&view) != nullptr; }, 200);
    std::printf(
        "6 MB payload: memcpy %.0f ns | serialize metadata %.0f ns (%.4f x memcpy) | parse from link packet %.0f ns "
        "(%.4f x "
        "memcpy) | parse borrowed packet with copy %.0f ns (%.2f x memcpy)\n",
        copy, serialize, serialize / copy, parseOwned, parseOwned / copy, parseCopy, parseCopy / copy);
    return 0;
}
