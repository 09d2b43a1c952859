// The device's pipeline runtime driven by the host's own session calls: the start sequence, a
// refused schema, unknown nodes, the asset storage, and messages across both bridge kinds.
#include <chrono>
#include <numeric>
#include <thread>

#include "emulator/RuntimeFixture.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PacketizedData.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"
#include "tavk/link/Ziprail.h"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using emulatortest::only;
using emulatortest::RuntimeTest;
using nlohmann::json;
using node::internal::ZiprailIn;
using node::internal::ZiprailOut;


std::shared_ptr<Buffer> bufferOf(std::vector<std::uint8_t> bytes, std::int64_t sequence) {
    auto buffer = std::make_shared<Buffer>();
    buffer->setData(std::move(bytes));
    buffer->setSequenceNum(sequence);
    return buffer;
}

std::vector<std::uint8_t> bytesOf(const ADatatype& message) {
    const auto& buffer = dynamic_cast<const Buffer&>(message);
    const auto data = buffer.getData();
    return {data.begin(), data.end()};
}

// A device node between a host input queue and a host output queue: both bridges exist.
struct LoopPipeline {
    explicit LoopPipeline(std::shared_ptr<Device> device, int messages) : pipeline(device) {
        relay = pipeline.create<node::BenchmarkOut>();
        relay->setNumMessagesToSend(messages);
        input = relay->input.createInputQueue();
        output = relay->out.createOutputQueue();
        pipeline.build();
        out = only<ZiprailOut>(pipeline);
        in = only<ZiprailIn>(pipeline);
    }
    Pipeline pipeline;
    std::shared_ptr<node::BenchmarkOut> relay;
    std::shared_ptr<InputQueue> input;
    std::shared_ptr<MessageQueue> output;
    std::shared_ptr<ZiprailOut> out;
    std::shared_ptr<ZiprailIn> in;
};

TEST_F(RuntimeTest, MessagesCrossBothBridgesAndTheRuntimeReportsRunning) {
    LoopPipeline loop(device, 3);
    ASSERT_TRUE(loop.out && loop.in);
    const auto [built, message] = startOnDevice(schemaOf(loop.pipeline));
    ASSERT_TRUE(built) << message;
    EXPECT_TRUE(runtime().running());
    EXPECT_TRUE(session().rpcCallChecked<bool>("isPipelineRunning"));

    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 5294080);
    writeMessage(toDevice, *bufferOf({1, 2, 3, 4, 5}, 41));
    auto reader = readerOf(fromDevice);
    for (int i = 0; i < 3; ++i) {
        const auto received = reader.read();
        ASSERT_TRUE(std::dynamic_pointer_cast<Buffer>(received));
        EXPECT_EQ(bytesOf(*received), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(received)->getSequenceNum(), 41);
    }
    // A second start is refused by the device as well.
    EXPECT_THROW(session().rpcCallCheckedVoid("setPipelineSchema", schemaOf(loop.pipeline)), std::runtime_error);
}

TEST_F(RuntimeTest, GroupMembersTravelInNameOrderBothWays) {
    LoopPipeline loop(device, 1);
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 5294080);

    MessageGroup group;
    group.add("b", bufferOf({2, 2}, 2));
    group.add("a", bufferOf({1}, 1));
    writeMessage(toDevice, group);

    // Read packet by packet: the group, then a's packet, then b's.
    std::vector<std::vector<std::uint8_t>> packets;
    for (int i = 0; i < 3; ++i) packets.push_back(fromDevice.read());
    EXPECT_TRUE(std::dynamic_pointer_cast<MessageGroup>(StreamMessageParser::parseMessage(packets[0])));
    EXPECT_EQ(bytesOf(*StreamMessageParser::parseMessage(packets[1])), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(bytesOf(*StreamMessageParser::parseMessage(packets[2])), (std::vector<std::uint8_t>{2, 2}));
}

TEST_F(RuntimeTest, PacketSizeSplitsLargeMessagesAndMetadataOnlyDropsPayloads) {
    struct Case {
        std::int32_t packetSize;
        bool metadataOnly;
        std::size_t packets;  // on the stream for one message of 100 payload bytes
    };
    for (const Case c : {Case{-1, false, 1}, Case{40, false, 0}, Case{-1, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "packetSize " << c.packetSize << " metadataOnly " << c.metadataOnly);
        TearDown();
        SetUp();
        LoopPipeline loop(device, 1);
        loop.out->setPacketSize(c.packetSize);
        loop.out->setMetadataOnly(c.metadataOnly);
        ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
        ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
        ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 5294080);
        std::vector<std::uint8_t> payload(100);
        std::iota(payload.begin(), payload.end(), 0);
        writeMessage(toDevice, *bufferOf(payload, 7));
        const auto received = readerOf(fromDevice).read();
        ASSERT_TRUE(received);
        EXPECT_EQ(bytesOf(*received), c.metadataOnly ? std::vector<std::uint8_t>() : payload);
        EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(received)->getSequenceNum(), 7);
        // The device counts a packet once its write returned, which may be after the host read it.
        const auto key = "ZiprailOut:" + loop.out->getStreamName() + ":messages";
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (runtime().counter(key) < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        const auto packets = runtime().counter("ZiprailOut:" + loop.out->getStreamName() + ":packets");
        if (c.packets > 0) {
            EXPECT_EQ(packets, static_cast<std::int64_t>(c.packets));
        } else {
            EXPECT_GT(packets, 3) << "an announcement and chunks of at most 40 bytes";
        }
    }
}

TEST_F(RuntimeTest, SplitFourKFrameIsReceivedWholeIntoOneBufferAndTakenWithoutACopy) {
    constexpr std::uint32_t width = 3840, height = 2160, chunk = 1u << 20;
    LoopPipeline loop(device, 1);
    loop.out->setPacketSize(static_cast<std::int32_t>(chunk));
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    fromDevice.receiveSplitMessagesWhole(StreamMessageReader::DEFAULT_MAX_PACKETIZED_SIZE);
    ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 16 << 20);

    ImgFrame frame;
    frame.setSize(width, height).setType(ImgFrame::Type::NV12);
    std::vector<std::uint8_t> pixels(width * height * 3 / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));
    frame.setData(pixels);
    frame.setSequenceNum(12);
    writeMessage(toDevice, frame);

    // Every packet the reader takes from the link: the announcement, then the chunks.
    std::vector<std::pair<const std::uint8_t*, std::uint32_t>> packets;
    StreamMessageReader reader([&] {
        auto packet = fromDevice.readMove().release();
        packets.emplace_back(packet.getData(), packet.getLength());
        return packet;
    });
    const auto received = std::dynamic_pointer_cast<ImgFrame>(reader.read());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getWidth(), width);
    EXPECT_EQ(received->getHeight(), height);
    EXPECT_EQ(received->getSequenceNum(), 12);
    const auto data = received->getData();
    ASSERT_EQ(data.size(), pixels.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), pixels.begin()));

    ASSERT_GT(packets.size(), pixels.size() / chunk + 1) << "an announcement and 1 MiB chunks";
    const std::uint8_t* start = packets[1].first;
    std::size_t offset = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].first, start + offset) << "chunk " << i << " was received right after the one before";
        offset += packets[i].second;
    }
    EXPECT_EQ(data.data(), start) << "the payload is the buffer the chunks were received into";
}

TEST_F(RuntimeTest, FrameRateLimitDropsMessagesThatComeTooSoon) {
    LoopPipeline loop(device, 50);
    loop.out->setFpsLimit(2.0f);
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 5294080);
    writeMessage(toDevice, *bufferOf({9}, 1));
    ASSERT_TRUE(readerOf(fromDevice).read());
    const auto key = "ZiprailOut:" + loop.out->getStreamName();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runtime().counter(key + ":dropped") + runtime().counter(key + ":messages") < 50 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(runtime().counter(key + ":dropped"), 40) << "50 messages sent at once pass a 2 fps limit a few times";
}

TEST_F(RuntimeTest, UnknownNodeFailsTheBuildWithItsName) {
    Pipeline p(device);
    auto unknown = p.create<emulatortest::UnknownDeviceNode>();
    auto queue = unknown->out.createOutputQueue();
    const auto [built, message] = startOnDevice(schemaOf(p), false);
    EXPECT_FALSE(built);
    EXPECT_NE(message.find("NoSuchDeviceNode"), std::string::npos) << message;
    EXPECT_FALSE(runtime().running());
}

TEST_F(RuntimeTest, UnreadablePropertiesRefuseTheSchema) {
    LoopPipeline loop(device, 1);
    auto schema = schemaOf(loop.pipeline);
    schema.nodes.at(loop.relay->id).properties = {0xFF};
    try {
        session().rpcCallCheckedVoid("setPipelineSchema", schema);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("RPC 'setPipelineSchema' failed: Node BenchmarkOut"), std::string::npos)
            << e.what();
    }
}

TEST_F(RuntimeTest, AssetStorageIsReadExactlyAlsoWhenWrittenBeforeTheCall) {
    LoopPipeline loop(device, 1);
    session().rpcCallCheckedVoid("setPipelineSchema", schemaOf(loop.pipeline));
    session().rpcCallCheckedVoid("setAssets", json::parse(R"({"map": {"blob": {"alignment": 64, "offset": 0, "size": 300}}})"));
    EXPECT_FALSE(std::get<0>(session().rpcCallChecked<std::tuple<bool, std::string>>("waitForDeviceReady")))
        << "the asset lies beyond the storage received";

    ZiprailStream assets(device->getConnection(), "__stream_asset_storage", 0x500000);
    std::vector<std::uint8_t> blob(300);
    std::iota(blob.begin(), blob.end(), 0);
    assets.write(std::span<const std::uint8_t>(blob.data(), 100));
    assets.write(std::span<const std::uint8_t>(blob.data() + 100, 200));
    session().rpcCallCheckedVoid(0ms, "readAssetStorageFromZiprail", std::string("__stream_asset_storage"),
                                 std::uint64_t(300));
    EXPECT_EQ(runtime().assetStorage(), blob);
    EXPECT_EQ(runtime().assetPackets(), (std::vector<std::uint32_t>{100, 200}));
    EXPECT_TRUE(std::get<0>(session().rpcCallChecked<std::tuple<bool, std::string>>("waitForDeviceReady")));
}

class SlaveProfile : public RuntimeTest {
    std::string profileName() const override { return "qrnc4-poe-fsync-slave"; }
};

TEST_F(SlaveProfile, FrameSyncRoleAndCameraFeaturesComeFromTheProfile) {
    EXPECT_EQ(session().rpcCallChecked<int>("getExternalFrameSyncRole"), 1);
    session().rpcCallChecked<json>("setExternalFrameSyncRole", 0);
    EXPECT_EQ(session().rpcCallChecked<int>("getExternalFrameSyncRole"), 0) << "the host's setting wins";

    const auto features = device->getConnectedCameraFeatures();
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[1].socket, CameraBoardSocket::CAM_B);
    ASSERT_EQ(features[1].configs.size(), 2u);
    EXPECT_EQ(features[1].configs[1].width, 640);
    EXPECT_EQ(features[1].configs[1].maxFps, 120.0f);
    EXPECT_EQ(features[0].configs[1].height, 2160);
}

TEST_F(RuntimeTest, OldProfilesWithoutCameraDetailsStillAnswer) {
    // qrnc2-poe names no cameras: the firmware's default board and a default field of view.
    TearDown();
    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load("qrnc2-poe");
    emulated = std::make_unique<emulator::EmulatedDevice>(options);
    device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    EXPECT_EQ(session().rpcCallChecked<int>("getExternalFrameSyncRole"), -1);
    EXPECT_EQ(device->getConnectedCameraFeatures().size(), 3u);
}

}  // namespace

namespace {

using namespace tavk;
using emulatortest::RuntimeTest;

// A stream packet put together by hand: metadata, datatype and metadata size (little-endian
// int32) and the 16-byte end marker.
std::vector<std::uint8_t> framed(std::vector<std::uint8_t> payload, const std::vector<std::uint8_t>& metadata,
                                 std::int32_t datatype) {
    auto le32 = [&](std::int32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    };
    payload.insert(payload.end(), metadata.begin(), metadata.end());
    le32(datatype);
    le32(static_cast<std::int32_t>(metadata.size()));
    const std::uint8_t marker[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                     0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    payload.insert(payload.end(), std::begin(marker), std::end(marker));
    return payload;
}

std::vector<std::uint8_t> metadataOf(const ADatatype& message) {
    std::vector<std::uint8_t> metadata;
    DatatypeEnum type{};
    message.serialize(metadata, type);
    return metadata;
}

TEST_F(RuntimeTest, InjectedPacketsReachTheHostVerbatimAndChunksMustAddUp) {
    LoopPipeline loop(device, 0);
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    auto reader = readerOf(fromDevice);

    // One Buffer packet of exactly 100 bytes: payload, its metadata and the trailer.
    Buffer buffer;
    buffer.setSequenceNum(5);
    const auto metadata = metadataOf(buffer);
    const auto whole = framed(std::vector<std::uint8_t>(100 - metadata.size() - 24, 0x5A), metadata,
                              static_cast<std::int32_t>(DatatypeEnum::Buffer));
    ASSERT_EQ(whole.size(), 100u);
    const auto announce = [](std::uint32_t packets, std::uint32_t total) {
        return framed({}, metadataOf(PacketizedData(packets, total)), 51);
    };
    auto chunk = [&](std::size_t from, std::size_t size) {
        return std::vector<std::uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                         whole.begin() + static_cast<std::ptrdiff_t>(from + size));
    };

    runtime().injectPackets(loop.out->getStreamName(), {announce(3, 100), chunk(0, 40), chunk(40, 40), chunk(80, 20)});
    const auto received = std::dynamic_pointer_cast<Buffer>(reader.read());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getSequenceNum(), 5);
    EXPECT_EQ(received->getData().size(), 100 - metadata.size() - 24);

    runtime().injectPackets(loop.out->getStreamName(), {announce(3, 100), chunk(0, 40), chunk(40, 40), chunk(80, 10)});
    try {
        reader.read();
        FAIL() << "a short message was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZiprailInHost: Data size mismatch. Expected size: 100, but received size: 90.");
    }
}

// The host's bridge nodes stop, closing their streams, before the host resets the device: the
// device's node stops reading a closed input stream, and neither end logs anything of it (the
// link logs a failed read of a stream that is gone).
TEST_F(RuntimeTest, AnInputStreamTheHostClosesEndsItsDeviceNodeQuietly) {
    LoopPipeline loop(device, -1);
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ZiprailStream fromDevice(device->getConnection(), loop.out->getStreamName(), 1);
    auto reader = readerOf(fromDevice);
    const std::string ended = "ZiprailIn:" + loop.in->getStreamName() + ":ended";
    // The link's errors, as the emulator program prints them (a host library keeps them off).
    const int hostLevel = ZiprailGetGlobalLogLevel();
    ZiprailSetGlobalLogLevel(3);
    testing::internal::CaptureStdout();
    {
        ZiprailStream toDevice(device->getConnection(), loop.in->getStreamName(), 5294080);
        writeMessage(toDevice, *bufferOf({9, 8, 7}, 5));
        const auto received = reader.read();
        EXPECT_TRUE(std::dynamic_pointer_cast<Buffer>(received));
    }
    // The device's node has read the stream and polls it again: it ends once it sees the close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runtime().counter(ended) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string linkLines = testing::internal::GetCapturedStdout();
    ZiprailSetGlobalLogLevel(hostLevel);
    EXPECT_EQ(runtime().counter(ended), 1);
    EXPECT_TRUE(runtime().running());
    EXPECT_EQ(linkLines, "");
}

TEST_F(RuntimeTest, APipelineEndsWhenItsHostLeaves) {
    LoopPipeline loop(device, -1);
    ASSERT_TRUE(startOnDevice(schemaOf(loop.pipeline)).first);
    ASSERT_TRUE(runtime().running());
    device->close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (runtime().running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(runtime().running());
    // The next session may start a pipeline again.
    device = std::make_shared<Device>(DeviceInfo(emulated->address()));
    LoopPipeline again(device, 1);
    EXPECT_TRUE(startOnDevice(schemaOf(again.pipeline)).first);
}

}  // namespace
