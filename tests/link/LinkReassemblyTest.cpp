// Messages a device splits into chunks, received with a receive planner: chunks that keep to
// their announcement land one after another in one buffer; chunks that break it are received on
// their own, and the reader refuses the message while the stream stays in step.
#include <algorithm>
#include <cstring>
#include <future>
#include <numeric>
#include <vector>

#include "LinkFixture.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

using linktest::LinkFixture;

namespace {

std::vector<std::uint8_t> bufferPacket(std::size_t payloadSize, std::int64_t sequence) {
    tavk::Buffer buffer;
    std::vector<std::uint8_t> payload(payloadSize);
    std::iota(payload.begin(), payload.end(), static_cast<std::uint8_t>(sequence));
    buffer.setSequenceNum(sequence);
    auto packet = payload;
    const auto metadata = tavk::StreamMessageParser::serializeMetadata(buffer);
    packet.insert(packet.end(), metadata.begin(), metadata.end());
    return packet;
}

struct Received {
    std::shared_ptr<tavk::ADatatype> message;
    std::string error;
};

class LinkReassembly : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        deviceOut = ZiprailOpenStream(static_cast<linkId_t>(deviceLink), "split", 1 << 20);
        ASSERT_NE(deviceOut, INVALID_STREAM_ID);
        hostIn = ZiprailOpenStream(static_cast<linkId_t>(hostLink), "split", 0);
        ASSERT_NE(hostIn, INVALID_STREAM_ID);
        ASSERT_EQ(ZiprailSetReceivePlanner(hostIn, tavk::planPacketizedReceive, 1 << 20), ZIP_RAIL_SUCCESS);
    }

    bool send(const std::vector<std::uint8_t>& packet) const {
        return ZiprailWriteData(deviceOut, packet.data(), static_cast<int32_t>(packet.size())) == ZIP_RAIL_SUCCESS;
    }

    Received read() {
        tavk::StreamMessageReader reader([this] {
            streamPacketDesc_t packet{};
            if (ZiprailReadMoveData(hostIn, &packet) != ZIP_RAIL_SUCCESS) throw std::runtime_error("read failed");
            chunks.push_back(packet.data);
            const std::uint32_t length = packet.length;
            return tavk::OwnedPacket(packet.data, length, packet.fd,
                                     [length](std::uint8_t* data) { ZiprailFreeMovedPacket(data, length); });
        });
        try {
            return {reader.read(), {}};
        } catch (const std::exception& e) {
            return {nullptr, e.what()};
        }
    }

    streamId_t deviceOut = INVALID_STREAM_ID;
    streamId_t hostIn = INVALID_STREAM_ID;
    std::vector<const std::uint8_t*> chunks;
};

TEST_F(LinkReassembly, ChunksThatKeepToTheirAnnouncementLandInOneBufferAndOthersAreRefusedInStep) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> chunkSizes;  // of a 1000-byte message, or more when they overrun it
        bool whole;
    };
    for (const Case& c : {Case{"keeps to it", {400, 400, 200}, true},
                          Case{"overruns the total", {400, 400, 400}, false},
                          Case{"above the planner's limit", {}, false}}) {
        SCOPED_TRACE(c.name);
        chunks.clear();
        const bool overLimit = c.chunkSizes.empty();
        const std::size_t metadataSize = bufferPacket(0, 3).size();
        const std::size_t payloadSize = overLimit ? (1 << 20) + 100 : 1000 - metadataSize;
        const auto whole = bufferPacket(payloadSize, 3);
        std::vector<std::uint8_t> bytes = whole;
        std::vector<std::uint32_t> sizes = c.chunkSizes;
        if (overLimit) sizes = {1 << 19, 1 << 19, static_cast<std::uint32_t>(whole.size()) - (1 << 20)};
        const std::uint64_t sent = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
        bytes.resize(sent, 0xEE);
        const tavk::PacketizedData announcement(static_cast<std::uint32_t>(sizes.size()),
                                                static_cast<std::uint32_t>(whole.size()));
        // Sent beside the reads: flow control holds the device back while the host's room is full.
        auto sender = std::async(std::launch::async, [&] {
            bool ok = send(tavk::StreamMessageParser::serializeMetadata(announcement));
            std::uint64_t at = 0;
            for (const auto size : sizes) {
                ok = ok && send(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size)));
                at += size;
            }
            // A plain message after it reads as such: the stream is still in step.
            return ok && send(bufferPacket(16, 4));
        });

        const auto first = read();
        if (c.whole || overLimit) {
            const auto buffer = std::dynamic_pointer_cast<tavk::Buffer>(first.message);
            ASSERT_TRUE(buffer) << first.error;
            EXPECT_EQ(buffer->getSequenceNum(), 3);
            ASSERT_EQ(buffer->getData().size(), payloadSize);
            EXPECT_EQ(std::memcmp(buffer->getData().data(), whole.data(), payloadSize), 0);
            if (c.whole) {
                EXPECT_TRUE(chunks[2] == chunks[1] + sizes[0] && chunks[3] == chunks[2] + sizes[1]);
            }
            EXPECT_EQ(buffer->getData().data() == chunks[1], c.whole) << "taken in place only when planned";
        } else {
            EXPECT_FALSE(first.message);
            EXPECT_NE(first.error.find("Data size mismatch. Expected size: 1000, but received size: 1200"),
                      std::string::npos)
                << first.error;
        }
        const auto next = std::dynamic_pointer_cast<tavk::Buffer>(read().message);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->getSequenceNum(), 4);
        EXPECT_EQ(next->getData().size(), 16u);
        EXPECT_TRUE(sender.get());
    }
}

// Messages received into the receiver's own memory: each one that fits lands at its start while
// nothing received there before is still held; one arriving while a packet of the last is still
// held, or one larger than the memory, gets a buffer of its own and leaves the held bytes alone.
// Held packets stay readable after the memory is destroyed and the stream lets it go.
TEST_F(LinkReassembly, MessagesLandInTheReceiversOwnMemoryOnlyWhileNothingThereIsHeld) {
    constexpr std::uint64_t kMemory = 64 * 1024;
    ZiprailReceiveMemory_t* memory = ZiprailReceiveMemoryCreate(kMemory);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(ZiprailSetReceiveMemory(hostIn, memory), ZIP_RAIL_SUCCESS);

    struct Message {
        std::vector<streamPacketDesc_t> chunks;
        std::vector<std::uint8_t> bytes;  // what was sent
        const std::uint8_t* start() const { return chunks.front().data; }
        bool intact() const {
            std::size_t at = 0;
            for (const auto& chunk : chunks) {
                if (std::memcmp(chunk.data, bytes.data() + at, chunk.length) != 0) return false;
                at += chunk.length;
            }
            return at == bytes.size();
        }
        void free() {
            for (const auto& chunk : chunks) ZiprailFreeMovedPacket(chunk.data, chunk.length);
            chunks.clear();
        }
    };
    // One message of `total` bytes in chunks of at most 20,000, received by moved reads.
    const auto transfer = [&](std::uint32_t total, std::uint8_t seed) {
        Message m;
        m.bytes.resize(total);
        std::iota(m.bytes.begin(), m.bytes.end(), seed);
        const std::uint32_t count = (total + 19999) / 20000;
        auto sender = std::async(std::launch::async, [&] {
            bool ok = send(tavk::StreamMessageParser::serializeMetadata(tavk::PacketizedData(count, total)));
            for (std::uint32_t at = 0; at < total; at += 20000)
                ok = ok && send(std::vector<std::uint8_t>(m.bytes.begin() + at,
                                                          m.bytes.begin() + std::min(total, at + 20000)));
            return ok;
        });
        for (std::uint32_t i = 0; i <= count; ++i) {
            streamPacketDesc_t packet{};
            if (ZiprailReadMoveData(hostIn, &packet) != ZIP_RAIL_SUCCESS) break;
            if (i == 0)
                ZiprailFreeMovedPacket(packet.data, packet.length);  // the announcement
            else
                m.chunks.push_back(packet);
        }
        EXPECT_TRUE(sender.get());
        EXPECT_EQ(m.chunks.size(), count);
        return m;
    };
    const auto inMemory = [](const Message& m, const std::uint8_t* base) {
        return m.start() >= base && m.start() < base + kMemory;
    };

    Message first = transfer(50000, 1);
    ASSERT_EQ(first.chunks.size(), 3u);
    ASSERT_TRUE(first.intact());
    const std::uint8_t* base = first.start();
    first.free();

    Message second = transfer(60000, 2);
    ASSERT_FALSE(second.chunks.empty());
    EXPECT_EQ(second.start(), base) << "the memory was free again";
    const streamPacketDesc_t last = second.chunks.back();  // let go; the others stay held
    second.chunks.pop_back();
    ZiprailFreeMovedPacket(last.data, last.length);

    Message third = transfer(30000, 3);
    ASSERT_FALSE(third.chunks.empty());
    EXPECT_FALSE(inMemory(third, base)) << "received over packets still held";
    EXPECT_TRUE(third.intact());
    second.bytes.resize(40000);
    EXPECT_TRUE(second.intact());
    third.free();
    second.free();

    Message larger = transfer(kMemory + 1, 4);
    ASSERT_FALSE(larger.chunks.empty());
    EXPECT_FALSE(inMemory(larger, base));
    EXPECT_TRUE(larger.intact());
    larger.free();

    Message held = transfer(1000, 5);
    ASSERT_FALSE(held.chunks.empty());
    EXPECT_EQ(held.start(), base);
    ZiprailReceiveMemoryDestroy(memory);
    ASSERT_EQ(ZiprailSetReceiveMemory(hostIn, nullptr), ZIP_RAIL_SUCCESS);
    EXPECT_TRUE(held.intact()) << "the memory outlives the packets received into it";
    held.free();
}

}  // namespace
