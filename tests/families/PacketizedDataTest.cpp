// Gate control and packetized data: golden bytes, splitting and bounded reassembly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/pipeline/datatype/VppConfig.hpp"

// Largest single allocation through operator new since the last reset: shows what the reader
// reserves before any chunk arrives.
// GCC cannot see that this replacement pair is malloc/free and warns at every inlined new/delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Constant-initialised, so allocations made by static initialisers before main can already update
// it. It is atomic because operator new may run on several threads at once.
std::atomic<std::size_t> largestAllocation{0};
}

// Replaces the global operator new for the whole test binary; the default array form forwards here
// too, so vector and string storage is recorded as well.
void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current value. With size 64 and seen 32, another
    // thread storing 128 makes the exchange fail, and 64 > 128 then ends the loop without lowering
    // the record.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would look like exhausted memory, so a zero-size request
    // takes one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form may be chosen by the compiler. It has to release with free as well, because the
// memory came from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace familytest;
using nlohmann::json;
using tavk::DatatypeEnum;
using tavk::PacketizedData;

TEST(GateControl, GoldenBytesAndJson) {
    tavk::GateControl control;
    DatatypeEnum datatype{};
    EXPECT_EQ(metadataOf(control, &datatype), (Bytes{0xB9, 0x03, 0x01, 0xFF, 0xFF}));  // true, -1, -1
    EXPECT_EQ(datatype, DatatypeEnum::GateControl);
    const auto open = tavk::GateControl::openGate(5, 30);
    EXPECT_EQ(metadataOf(*open), (Bytes{0xB9, 0x03, 0x01, 0x05, 0x1E}));
    open->open = false;
    // Set to a non-default value to show that it does not travel: the wire form holds three
    // fields, so the parsed message below reports 0.
    open->sequenceNum = 3;
    const auto parsed = parseAs<tavk::GateControl>(packetOf(*open));
    EXPECT_FALSE(parsed->open);
    EXPECT_EQ(parsed->numMessages, 5);
    EXPECT_EQ(parsed->fps, 30);
    EXPECT_EQ(parsed->sequenceNum, 0);
    EXPECT_EQ(keysOf(json(control)), (std::vector<std::string>{"fps", "numMessages", "open"}));
}

TEST(PacketizedData, GoldenBytesAndTag) {
    const PacketizedData data(3, 70000);
    DatatypeEnum datatype{};
    // 70000 is 0x00011170, stored low byte first as 70 11 01 00 after the 0x82 prefix. The packet
    // count 3 fits in one byte.
    EXPECT_EQ(metadataOf(data, &datatype), (Bytes{0xB9, 0x02, 0x03, 0x82, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(datatype, DatatypeEnum::PacketizedData);
    EXPECT_EQ(data.getDatatype(), DatatypeEnum::PacketizedData);  // agrees with serialize
    const auto parsed = parseAs<PacketizedData>(packetOf(data));
    EXPECT_EQ(parsed->numPackets, 3u);
    EXPECT_EQ(parsed->totalSize, 70000u);
}

TEST(PacketizedData, FiftyMegabyteMessageSplitsAndReassembles) {
    tavk::Buffer big;
    Bytes payload(50 * 1000 * 1000);
    // The uint8_t counter wraps after 255, so the payload repeats the values 0 to 255.
    std::iota(payload.begin(), payload.end(), std::uint8_t{0});
    // A copy is handed over because payload is still needed to build the packet and for the
    // comparison at the end.
    big.setData(Bytes(payload));
    big.sequenceNum = 77;
    const auto whole = packetOf(big, payload);

    FakeStream stream;
    for (auto& packet : tavk::splitIntoPackets(whole, 5 * 1024 * 1024)) stream.packets.push_back(std::move(packet));
    // Nine chunks of 5,242,880 bytes carry 47,185,920 bytes. The remaining 2,814,080 payload bytes
    // and the metadata fit in the tenth.
    ASSERT_EQ(stream.packets.size(), 1u + 10u);  // announcement + ceil(50e6 / 5 MiB)
    const auto announced = parseAs<PacketizedData>(stream.packets.front());
    EXPECT_EQ(announced->numPackets, 10u);
    // The announced size covers the serialized message with its metadata, not just the 50,000,000
    // payload bytes.
    EXPECT_EQ(announced->totalSize, whole.size());

    tavk::StreamMessageReader reader(stream.reader());
    const auto message = std::dynamic_pointer_cast<tavk::Buffer>(reader.read());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->sequenceNum, 77);
    ASSERT_EQ(message->getData().size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), message->getData().begin()));
    // One read() took the announcement and its ten chunks, leaving nothing behind for a following
    // read.
    EXPECT_TRUE(stream.packets.empty());
}

TEST(PacketizedData, SizeMismatchAfterAllChunks) {
    const auto whole = packetOf(tavk::Buffer{}, Bytes(64, 0xAA));  // 100 bytes
    // Stops the test if the size changes, since the slices below are cut at fixed offsets: 40 + 40
    // + 20 = 100.
    ASSERT_EQ(whole.size(), 100u);
    FakeStream ok;
    ok.packets = {packetOf(PacketizedData(3, 100)), Bytes(whole.begin(), whole.begin() + 40),
                  Bytes(whole.begin() + 40, whole.begin() + 80), Bytes(whole.begin() + 80, whole.end())};
    EXPECT_EQ(tavk::StreamMessageReader(ok.reader()).read()->getDatatype(), DatatypeEnum::Buffer);

    FakeStream shortStream;
    // Three chunks arrive as announced but carry 40 + 40 + 10 = 90 bytes. The extra Buffer packet
    // at the end shows where the reader stopped.
    shortStream.packets = {packetOf(PacketizedData(3, 100)), Bytes(40), Bytes(40), Bytes(10), packetOf(tavk::Buffer{})};
    tavk::StreamMessageReader reader(shortStream.reader());
    EXPECT_EQ(errorOf([&] { reader.read(); }),
              "ZiprailInHost: Data size mismatch. Expected size: 100, but received size: 90.");
    EXPECT_EQ(shortStream.packets.size(), 1u);  // all announced chunks were consumed

    FakeStream longStream;
    // The packet count decides how much is read, not the byte total: the first 90 bytes leave 10
    // to go, yet the whole second chunk is counted, giving 180.
    longStream.packets = {packetOf(PacketizedData(2, 100)), Bytes(90), Bytes(90)};
    EXPECT_EQ(errorOf([&] { tavk::StreamMessageReader(longStream.reader()).read(); }),
              "ZiprailInHost: Data size mismatch. Expected size: 100, but received size: 180.");
}

TEST(PacketizedData, TotalAboveTheLimitIsRefused) {
    EXPECT_EQ(tavk::StreamMessageReader::DEFAULT_MAX_PACKETIZED_SIZE, 512ULL * 1024 * 1024);
    FakeStream stream;
    // The refusal rests on the announced size, here the largest 32-bit value, although just 16
    // bytes of chunks follow.
    stream.packets = {packetOf(PacketizedData(2, 0xFFFFFFFFu)), Bytes(8), Bytes(8), packetOf(tavk::Buffer{})};
    tavk::StreamMessageReader reader(stream.reader());
    EXPECT_EQ(errorOf([&] { reader.read(); }),
              "ZiprailInHost: Packetized data too large. Announced size: 4294967295, limit: 536870912.");
    // The announced chunks were drained, so the stream stays in step.
    EXPECT_EQ(reader.read()->getDatatype(), DatatypeEnum::Buffer);

    const auto whole = packetOf(tavk::Buffer{}, Bytes(1000));
    FakeStream small;
    for (auto& packet : tavk::splitIntoPackets(whole, 300)) small.packets.push_back(std::move(packet));
    // The second constructor argument replaces the default limit. The limit applies to the whole
    // message, so a 1000-byte payload plus metadata exceeds 1000.
    EXPECT_NE(errorOf([&] { tavk::StreamMessageReader(small.reader(), 1000).read(); }).find("too large"),
              std::string::npos);
}

TEST(PacketizedData, SplitArguments) {
    EXPECT_THROW(tavk::splitIntoPackets(Bytes(10), 0), std::invalid_argument);
    const auto packets = tavk::splitIntoPackets(Bytes(10), 4);
    // Ten bytes split by four give chunks of 4, 4 and 2, with the announcement in front, so index
    // 3 is the short last chunk.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[3].size(), 2u);
}

TEST(VppConfig, WireFormCountsAndWidePatchSize) {
    tavk::VppConfig config;
    DatatypeEnum datatype{};
    auto bytes = metadataOf(config, &datatype);
    EXPECT_EQ(datatype, DatatypeEnum::VppConfig);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), (Bytes{0xB9, 0x08}));
    // blending and distanceGamma are 5 bytes each, then maxPatchSize, type and the flag.
    const std::size_t nested = 2 + 5 + 5 + 1 + 1 + 1;
    // The sum is 15, the offset at which the nested structure starts. It holds for the default
    // maxPatchSize, which takes one byte.
    EXPECT_EQ(Bytes(bytes.begin() + nested, bytes.begin() + nested + 2), (Bytes{0xB9, 0x06}));
    config.maxPatchSize = 128;
    bytes = metadataOf(config);
    // Offset 12 is 2 + 5 + 5. The value 128 needs two bytes here, so the fields after it move by
    // one.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 14), (Bytes{0x80, 0x80}));
    EXPECT_EQ(parseAs<tavk::VppConfig>(packetOf(config))->maxPatchSize, 128);
}

TEST(PacketizedData, NothingIsReservedBeforeTheFirstChunk) {
    // A device announces 400 MiB in one chunk, then the stream ends before the chunk.
    const Bytes announcement = packetOf(PacketizedData(1, 400u * 1024 * 1024));
    int calls = 0;
    std::size_t largestBeforeChunk = 0;
    // Stands in for the device: the first call delivers the announcement, the second reports what
    // was allocated in between and then fails. At 400 MiB the announcement stays under the default
    // limit, so the reader does go on to ask for the chunk.
    tavk::StreamMessageReader reader([&]() -> tavk::OwnedPacket {
        if (calls++ == 0) {
            auto packet = ownedPacket(announcement);
            // Reset after the packet has been built, so its own allocation is not counted against
            // the reader.
            largestAllocation = 0;
            return packet;
        }
        // Saved before the throw, because building the exception and its text may allocate too.
        largestBeforeChunk = largestAllocation;
        throw std::runtime_error("stream closed");
    });
    EXPECT_EQ(errorOf([&] { reader.read(); }), "stream closed");
    EXPECT_LT(largestBeforeChunk, 1024u * 1024);
}
