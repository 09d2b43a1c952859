// The built-in device nodes: bridge ends, benchmark nodes and the IMU; their defaults, ports and
// properties forms.
#include <gtest/gtest.h>

#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"

using namespace tavk;
using tavk::node::BenchmarkIn;
using tavk::node::BenchmarkOut;
using tavk::node::IMU;

namespace {

std::string jsonOf(const Properties& properties) {
    std::vector<std::uint8_t> bytes;
    properties.serialize(bytes, SerializationType::JSON_TEXT);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(CoreDeviceNodes, BridgeEndsDefaultsAndNames) {
    auto in = node::internal::ZiprailIn::create(nullptr);
    EXPECT_STREQ(in->getName(), "ZiprailIn");
    EXPECT_TRUE(in->isBuiltInNode());
    EXPECT_FALSE(in->runOnHost());
    EXPECT_EQ(in->getMaxDataSize(), 18482688u);
    EXPECT_EQ(in->getNumFrames(), 8u);

    auto out = node::internal::ZiprailOut::create(nullptr);
    EXPECT_EQ(out->getFpsLimit(), -1.0f);
    EXPECT_EQ(out->getPacketSize(), -1);
    EXPECT_EQ(out->getBytesPerSecondLimit(), -1);
    EXPECT_TRUE(out->in.getBlocking());
    EXPECT_EQ(out->in.getMaxSize(), 3u);
    out->setStreamName("__x_1__out");
    // JSON keys are written sorted; the member order is the wire order.
    EXPECT_EQ(jsonOf(out->getProperties()),
              R"({"bytesPerSecondLimit":-1,"maxFpsLimit":-1.0,"metadataOnly":false,"packetSize":-1,"streamName":"__x_1__out"})");
    std::vector<std::uint8_t> wire;
    out->getProperties().serialize(wire, SerializationType::LIBNOP_BYTES);
    // float -1, then the stream name: the float comes first on the wire.
    ASSERT_GT(wire.size(), 6u);
    EXPECT_EQ(wire[0], 0xB9);  // structure of five members
    EXPECT_EQ(wire[1], 5);
    EXPECT_EQ(wire[2], 0x88);  // float32

    auto inHost = node::internal::ZiprailInHost::create();
    auto outHost = node::internal::ZiprailOutHost::create();
    EXPECT_STREQ(inHost->getName(), "ZiprailInHost");
    EXPECT_STREQ(outHost->getName(), "ZiprailOutHost");
    EXPECT_TRUE(inHost->runOnHost());
    EXPECT_TRUE(outHost->isBuiltInNode());
    EXPECT_EQ(outHost->in.getMaxSize(), 3u);
    EXPECT_FALSE(outHost->isStreamResizeAllowed());
}

TEST(CoreDeviceNodes, BenchmarkNodesDefaultsAndQueues) {
    Pipeline p;  // no device: the host-runnable nodes are made without one
    auto benchIn = p.create<BenchmarkIn>();
    auto benchOut = p.create<BenchmarkOut>();
    EXPECT_FALSE(benchIn->getDevice());
    EXPECT_EQ(benchIn->properties.reportEveryNMessages, 50u);
    EXPECT_FALSE(benchIn->properties.attachLatencies);
    EXPECT_TRUE(benchIn->properties.logReportsAsWarnings);
    EXPECT_EQ(benchOut->properties.numMessages, -1);
    EXPECT_EQ(benchOut->properties.fps, 0.0f);
    EXPECT_FALSE(benchOut->runOnHost());
    benchOut->setRunOnHost(true);
    EXPECT_TRUE(benchOut->runOnHost());

    // BenchmarkOut's input holds one message and blocks; BenchmarkIn's holds four, dropping.
    EXPECT_TRUE(benchOut->input.getBlocking());
    EXPECT_EQ(benchOut->input.getMaxSize(), 1u);
    EXPECT_FALSE(benchIn->input.getBlocking());
    EXPECT_EQ(benchIn->input.getMaxSize(), 4u);
    for (int i = 0; i < 6; ++i) {
        auto buffer = std::make_shared<Buffer>();
        buffer->setSequenceNum(i);
        benchIn->input.send(buffer);
    }
    EXPECT_EQ(benchIn->input.get<Buffer>()->getSequenceNum(), 2);
}

TEST(CoreDeviceNodes, PortTypesFollowTheLinkRule) {
    auto imu = IMU::create(nullptr);
    auto benchIn = BenchmarkIn::create(nullptr);
    auto zOut = node::internal::ZiprailOut::create(nullptr);
    EXPECT_TRUE(imu->isSourceNode());
    EXPECT_EQ(imu->properties.enableFirmwareUpdate, std::optional<bool>(false));
    EXPECT_EQ(imu->properties.batchReportThreshold, 1);
    EXPECT_EQ(imu->properties.maxBatchReports, 5);
    EXPECT_EQ(imu->getNodeRecordParams().name, "IMU");
    EXPECT_FALSE(imu->getNodeRecordParams().video);
    // IMUData goes anywhere that takes any Buffer; the IMU's own input takes IMUData only.
    EXPECT_TRUE(imu->out.canConnect(benchIn->input));
    EXPECT_TRUE(imu->out.canConnect(zOut->in));
    Node::Output frames(*benchIn, {"frames", "", {{DatatypeEnum::ImgFrame, false}}}, false);
    EXPECT_FALSE(frames.canConnect(imu->mockIn));
}
