// Truncated and corrupted metadata must decode to an error or a message, never a crash or an
// over-read (run under AddressSanitizer by scripts/test.sh --sanitize address).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

using Bytes = std::vector<std::uint8_t>;
using tavk::StreamMessageParser;

namespace {

Bytes metadataOf(const tavk::ADatatype& message) {
    Bytes metadata;
    tavk::DatatypeEnum type{};
    message.serialize(metadata, type);
    return metadata;
}

Bytes packetOf(const Bytes& payload, const Bytes& metadata, std::int32_t datatype) {
    Bytes packet = payload;
    packet.insert(packet.end(), metadata.begin(), metadata.end());
    for (const auto v : {datatype, static_cast<std::int32_t>(metadata.size())}) {
        for (int i = 0; i < 4; ++i)
            packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    }
    packet.insert(packet.end(), std::begin(StreamMessageParser::END_MARKER), std::end(StreamMessageParser::END_MARKER));
    return packet;
}

// Parses from an exactly sized heap buffer so any read past the metadata leaves the allocation.
void parseExact(const Bytes& packet) {
    auto* raw = new std::uint8_t[packet.size()];
    std::memcpy(raw, packet.data(), packet.size());
    try {
        StreamMessageParser::parseMessage(
            tavk::OwnedPacket(raw, static_cast<std::uint32_t>(packet.size()), -1, [](std::uint8_t* p) { delete[] p; }));
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

TEST(MetadataMutation, TruncationsAndByteFlipsNeverCrash) {
    tavk::NNData nn;
    nn.sequenceNum = 123456789;
    nn.tsSystem = tavk::Timestamp{5, 6};
    nn.addTensor("first", std::vector<float>{1, 2, 3});
    nn.addTensor("second", std::vector<std::int32_t>{4, 5});
    tavk::ImgTransformation transformation;
    transformation.distortionCoefficients = {0.1f, 0.2f};
    transformation.srcCrops.emplace_back();
    transformation.extrinsics.rotationMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    nn.transformation = transformation;
    tavk::Buffer buffer;
    buffer.sequenceNum = -7;

    struct Seed {
        Bytes metadata;
        std::int32_t datatype;
    };
    const std::vector<Seed> seeds{{metadataOf(nn), 6}, {metadataOf(buffer), 1}};
    const Bytes payload(16, 0xAA);

    std::mt19937 random(20240601);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t runs = 0;
    for (const auto& seed : seeds) {
        for (std::size_t cut = 0; cut <= seed.metadata.size(); ++cut) {  // every truncation
            parseExact(packetOf(payload,
                                Bytes(seed.metadata.begin(), seed.metadata.begin() + static_cast<std::ptrdiff_t>(cut)),
                                seed.datatype));
            ++runs;
        }
    }
    while (std::chrono::steady_clock::now() < deadline && runs < 200000) {
        const auto& seed = seeds[random() % seeds.size()];
        Bytes mutated = seed.metadata;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
        }
        if (random() % 3 == 0) mutated.resize(random() % (mutated.size() + 1));
        parseExact(packetOf(payload, mutated, seed.datatype));
        ++runs;
    }
    EXPECT_GT(runs, 1000u);
}
