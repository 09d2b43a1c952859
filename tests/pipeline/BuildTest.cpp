// Building against emulated devices: link bridges, host relays between devices, moved host
// queues, stream names, source devices of inputs, and the device schema read independently.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/BenchmarkIn.hpp"
#include "tavk/pipeline/node/BenchmarkOut.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "pipeline/node/internal/ZiprailBridge.hpp"
#include "pipeline/node/internal/ZiprailHostBridge.hpp"
#include "pipeline/node/internal/ZiprailIn.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"
#include "BuildPaths.hpp"

using namespace tavk;
using tavk::node::internal::ZiprailIn;
using tavk::node::internal::ZiprailInHost;
using tavk::node::internal::ZiprailOut;
using tavk::node::internal::ZiprailOutHost;

namespace {

class HostSink : public tavk::node::ThreadedHostNode {
public:
    const char* getName() const override { return "HostSink"; }
    void run() override {}
    Input in{*this, {"in", "", true, 4, {{DatatypeEnum::Buffer, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
};

// A device node whose two outputs format to the same stream name.
class TwinOutputs : public DeviceNodeCRTP<DeviceNode, TwinOutputs, BenchmarkOutProperties> {
public:
    static constexpr const char* NAME = "TwinOutputs";
    explicit TwinOutputs(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    Output first{*this, {"b_c", "a", {{DatatypeEnum::Buffer, true}}}};
    Output second{*this, {"c", "a_b", {{DatatypeEnum::Buffer, true}}}};
};

std::unique_ptr<emulator::EmulatedDevice> emulate(const std::string& deviceId) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    emulator::DeviceOptions options;
    options.profile = emulator::DeviceProfile::load("qrnc2-poe");
    options.profile.deviceId = deviceId;
    return std::make_unique<emulator::EmulatedDevice>(options);
}

class PipelineBuild : public testing::Test {
protected:
    void SetUp() override {
        first = emulate("14442C10D13EABCE01");
        device = std::make_shared<Device>(DeviceInfo(first->address()));
    }
    void TearDown() override {
        device.reset();
        other.reset();
        first.reset();
        second.reset();
    }
    std::shared_ptr<Device> openSecond() {
        second = emulate("14442C10D13EABCE02");
        other = std::make_shared<Device>(DeviceInfo(second->address()));
        return other;
    }

    template <class T>
    static std::vector<std::shared_ptr<T>> nodesOf(const Pipeline& p) {
        std::vector<std::shared_ptr<T>> result;
        for (const auto& node : p.getAllNodes()) {
            if (auto typed = std::dynamic_pointer_cast<T>(node)) result.push_back(typed);
        }
        return result;
    }

    std::unique_ptr<emulator::EmulatedDevice> first, second;
    std::shared_ptr<Device> device, other;
};

}  // namespace

TEST_F(PipelineBuild, DeviceOutputToTwoHostNodesSharesOneBridge) {
    Pipeline p(device);
    auto source = p.create<node::BenchmarkOut>();
    auto a = p.create<HostSink>();
    auto b = p.create<HostSink>();
    source->out.link(a->in);
    source->out.link(b->in);
    p.build();

    const auto outs = nodesOf<ZiprailOut>(p);
    const auto inHosts = nodesOf<ZiprailInHost>(p);
    ASSERT_EQ(outs.size(), 1u);
    ASSERT_EQ(inHosts.size(), 1u);
    const auto stream = "__x_" + std::to_string(source->id) + "__out";
    EXPECT_EQ(outs[0]->getStreamName(), stream);
    EXPECT_EQ(inHosts[0]->getStreamName(), stream);
    EXPECT_EQ(inHosts[0]->getConnection(), device->getConnection());
    ASSERT_TRUE(source->out.getZiprailBridge());
    EXPECT_EQ(source->out.getZiprailBridge()->ziprailOut, outs[0]);
    EXPECT_EQ(source->out.getZiprailBridge()->ziprailInHost, inHosts[0]);
    EXPECT_EQ(p.impl()->getBridges(), (std::vector<std::pair<Node::Id, Node::Id>>{{outs[0]->id, inHosts[0]->id}}));
    EXPECT_EQ(p.impl()->getBridgeDevices().at(inHosts[0]->id), device);

    std::set<std::pair<Node::Id, std::string>> inputs;
    for (const auto& c : p.getConnections()) {
        if (c.outputId == inHosts[0]->id) inputs.emplace(c.inputId, c.inputName);
        EXPECT_FALSE(c.outputId == source->id && c.inputId != outs[0]->id) << "source still linked to a host node";
    }
    EXPECT_EQ(inputs, (std::set<std::pair<Node::Id, std::string>>{{a->id, "in"}, {b->id, "in"}}));

    // A second build changes nothing.
    const auto before = p.getConnections().size();
    p.build();
    EXPECT_EQ(p.getAllNodes().size(), 5u);
    EXPECT_EQ(p.getConnections().size(), before);
}

TEST_F(PipelineBuild, HostQueuesMoveOntoTheBridgeStream) {
    Pipeline p(device);
    auto linked = p.create<node::BenchmarkOut>();
    auto queued = p.create<node::BenchmarkOut>();
    auto sink = p.create<HostSink>();
    linked->out.link(sink->in);
    auto linkedQueue = linked->out.createOutputQueue();
    auto onlyQueue = queued->out.createOutputQueue();
    p.build();

    const auto linkedBridge = linked->out.getZiprailBridge();
    const auto queuedBridge = queued->out.getZiprailBridge();
    ASSERT_TRUE(linkedBridge && queuedBridge);
    EXPECT_EQ(linkedBridge->ziprailOut->getStreamName(), "__x_" + std::to_string(linked->id) + "__out");
    EXPECT_EQ(queuedBridge->ziprailOut->getStreamName(), "__x_" + std::to_string(queued->id) + "_out");
    EXPECT_TRUE(linked->out.getQueueConnections().empty());
    ASSERT_EQ(queuedBridge->ziprailInHost->out.getQueueConnections().size(), 1u);
    EXPECT_EQ(queuedBridge->ziprailInHost->out.getQueueConnections()[0].queue, onlyQueue);
    EXPECT_EQ(linkedBridge->ziprailInHost->out.getQueueConnections()[0].queue, linkedQueue);
    EXPECT_EQ(nodesOf<ZiprailOut>(p).size(), 2u);

    // The queue now receives what the host side of the bridge sends.
    auto buffer = std::make_shared<Buffer>();
    buffer->setSequenceNum(7);
    queuedBridge->ziprailInHost->out.send(buffer);
    EXPECT_EQ(onlyQueue->get<Buffer>()->getSequenceNum(), 7);
}

TEST_F(PipelineBuild, SameDeviceLinksStayAndHostInputsGetInputBridges) {
    Pipeline p(device);
    auto source = p.create<node::BenchmarkOut>();
    auto sink = p.create<node::BenchmarkIn>();
    auto host = p.create<HostSink>();
    source->out.link(sink->input);
    host->out.link(source->input);
    p.build();

    EXPECT_TRUE(nodesOf<ZiprailOut>(p).empty());
    const auto bridge = source->input.getZiprailBridge();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->ziprailIn->getStreamName(), "__x_" + std::to_string(source->id) + "__input");
    EXPECT_TRUE(bridge->ziprailOutHost->isStreamResizeAllowed());
    EXPECT_TRUE(bridge->ziprailOutHost->in.getBlocking());  // fed by host outputs only
    EXPECT_EQ(bridge->ziprailOutHost->in.getMaxSize(), 3u);
    EXPECT_EQ(p.impl()->getBridges(),
              (std::vector<std::pair<Node::Id, Node::Id>>{{bridge->ziprailOutHost->id, bridge->ziprailIn->id}}));
    EXPECT_EQ(source->input.getSourceDevice(), nullptr);
    EXPECT_EQ(sink->input.getSourceDevice(), device);
}

TEST_F(PipelineBuild, LinksBetweenDevicesAreRelayedThroughTheHost) {
    Pipeline p(device);
    p.addDevice(openSecond());
    auto source = p.create<node::BenchmarkOut>();
    auto sink = node::BenchmarkIn::create(other);
    p.add(sink);
    source->out.link(sink->input);
    auto otherSource = node::BenchmarkOut::create(other);
    p.add(otherSource);
    otherSource->out.link(source->input);
    otherSource->out.link(sink->input);
    try {
        sink->input.getSourceDevice();
        FAIL() << "expected two source devices";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Input 'input' receives data from sources on more than one device");
    }
    p.build();

    const auto outBridge = source->out.getZiprailBridge();
    const auto inBridge = sink->input.getZiprailBridge();
    ASSERT_TRUE(outBridge && inBridge);
    EXPECT_FALSE(inBridge->ziprailOutHost->in.getBlocking());
    EXPECT_EQ(inBridge->ziprailOutHost->in.getMaxSize(), 8u);
    EXPECT_EQ(p.impl()->getBridgeDevices().at(outBridge->ziprailInHost->id), device);
    EXPECT_EQ(p.impl()->getBridgeDevices().at(inBridge->ziprailOutHost->id), other);
    EXPECT_EQ(inBridge->ziprailIn->getDevice(), other);
    EXPECT_EQ(outBridge->ziprailOut->getDevice(), device);
    // Relayed both ways: four bridges, each with its own stream.
    EXPECT_EQ(p.impl()->getBridges().size(), 4u);
    const auto fatal = p.impl()->getFatalDevices();
    EXPECT_EQ(fatal.size(), 2u);

    // Each device schema holds only its own nodes and the links between them.
    const auto mine = p.impl()->getDevicePipelineSchema(SerializationType::LIBNOP_BYTES, true,
                                                        device->getDeviceInfo().getDeviceId());
    for (const auto& [id, info] : mine.nodes) EXPECT_EQ(info.deviceId, "14442C10D13EABCE01") << info.name;
    EXPECT_EQ(mine.nodes.count(sink->id), 0u);
    EXPECT_TRUE(p.impl()->getDevicePipelineSchema(SerializationType::LIBNOP_BYTES, true, "nobody").nodes.empty());

    // Disconnecting one device's host bridges leaves the other's.
    p.impl()->disconnectZiprailHosts(other.get());
    EXPECT_FALSE(outBridge->ziprailInHost->isDisconnected());
    EXPECT_TRUE(inBridge->ziprailOutHost->isDisconnected());
    p.impl()->disconnectZiprailHosts(nullptr);
    EXPECT_TRUE(outBridge->ziprailInHost->isDisconnected());
}

TEST_F(PipelineBuild, StreamNamesMustBeUnique) {
    Pipeline p(device);
    auto twins = p.create<TwinOutputs>();
    auto a = p.create<HostSink>();
    auto b = p.create<HostSink>();
    twins->first.link(a->in);
    twins->second.link(b->in);
    try {
        p.build();
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Stream name '__x_" + std::to_string(twins->id) + "_a_b_c' is not unique");
    }
    EXPECT_FALSE(p.isBuilt());
}

TEST_F(PipelineBuild, DeviceSchemaGoldenJson) {
    Pipeline p(device);
    auto benchmark = p.create<node::BenchmarkOut>();
    auto imu = p.create<node::IMU>();
    auto queue = benchmark->out.createOutputQueue();
    p.build();
    ASSERT_EQ(benchmark->id, 0);
    ASSERT_EQ(imu->id, 1);

    const auto text = p.impl()->serializeToJson(false).dump();
    const std::string golden =
        R"({"pipeline":{"bridges":[],"connections":[{"node1Id":0,"node1Output":"out","node1OutputGroup":"",)"
        R"("node2Id":2,"node2Input":"in","node2InputGroup":""}],"globalProperties":{"multiDeviceCalibration":null,)"
        R"("pipelineName":null,"pipelineVersion":null},"nodes":[)"
        R"([0,{"alias":"","builtInNode":true,"deviceId":"14442C10D13EABCE01","deviceNode":true,"id":0,"ioInfo":[)"
        R"([["","input"],{"blocking":true,"group":"","id":0,"name":"input","queueSize":1,"type":3,"waitForMessage":false}],)"
        R"([["","out"],{"blocking":false,"group":"","id":2,"name":"out","queueSize":8,"type":0,"waitForMessage":false}],)"
        R"([["","pipelineEventOutput"],{"blocking":false,"group":"","id":1,"name":"pipelineEventOutput","queueSize":8,"type":0,"waitForMessage":false}]],)"
        R"("logLevel":3,"name":"BenchmarkOut","parentId":-1,"properties":{"fps":0.0,"numMessages":-1}}],)"
        R"([1,{"alias":"","builtInNode":true,"deviceId":"14442C10D13EABCE01","deviceNode":true,"id":1,"ioInfo":[)"
        R"([["","mockIn"],{"blocking":true,"group":"","id":3,"name":"mockIn","queueSize":3,"type":3,"waitForMessage":false}],)"
        R"([["","out"],{"blocking":false,"group":"","id":5,"name":"out","queueSize":8,"type":0,"waitForMessage":false}],)"
        R"([["","pipelineEventOutput"],{"blocking":false,"group":"","id":4,"name":"pipelineEventOutput","queueSize":8,"type":0,"waitForMessage":false}]],)"
        R"("logLevel":3,"name":"IMU","parentId":-1,"properties":{"batchReportThreshold":1,"enableFirmwareUpdate":false,)"
        R"("imuSensors":[],"maxBatchReports":5}}],)"
        R"([2,{"alias":"","builtInNode":true,"deviceId":"14442C10D13EABCE01","deviceNode":true,"id":2,"ioInfo":[)"
        R"([["","in"],{"blocking":true,"group":"","id":6,"name":"in","queueSize":3,"type":3,"waitForMessage":false}],)"
        R"([["","pipelineEventOutput"],{"blocking":false,"group":"","id":7,"name":"pipelineEventOutput","queueSize":8,"type":0,"waitForMessage":false}]],)"
        R"("logLevel":3,"name":"ZiprailOut","parentId":-1,"properties":{"bytesPerSecondLimit":-1,"maxFpsLimit":-1.0,)"
        R"("metadataOnly":false,"packetSize":-1,"streamName":"__x_0_out"}}]]}})";
    EXPECT_EQ(text, golden);

    // The same schema as a device receives it, read by an independent reader.
    PipelineSchema schema;
    Assets assets;
    std::vector<std::uint8_t> storage;
    imu->getAssetManager().set("calib", std::vector<std::uint8_t>(10, 1), 1);
    benchmark->getAssetManager().set("model", std::vector<std::uint8_t>(5, 2), 64);
    p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES,
                        device->getDeviceInfo().getDeviceId());
    const auto dir = platform::getTempPath();
    {
        const auto msgpack = nlohmann::json::to_msgpack(nlohmann::json(schema));
        std::ofstream(dir / "schema.msgpack", std::ios::binary).write(reinterpret_cast<const char*>(msgpack.data()),
                                                                     static_cast<std::streamsize>(msgpack.size()));
        std::ofstream(dir / "schema.json") << nlohmann::json(schema).dump();
        std::ofstream(dir / "assets.json") << nlohmann::json(assets).dump();
        std::ofstream(dir / "storage.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(storage.data()), static_cast<std::streamsize>(storage.size()));
    }
    const auto script = std::string(TARVIK_SOURCE_DIR) + "/tests/peers/check_pipeline_schema.py";
    // Debian's interpreter, where python3-msgpack is installed.
    const auto command = "/usr/bin/python3 " + script + " " + dir.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::remove_all(dir);
}

namespace {

class Group : public DeviceNodeGroup {
public:
    explicit Group(std::shared_ptr<Device> device)
        : DeviceNodeGroup(std::move(device), std::make_unique<DeviceNodeGroupProperties>(), false) {}
};

}  // namespace

TEST_F(PipelineBuild, HostRunDeviceNodesAndGroupsStayOutOfDeviceSchemas) {
    Pipeline p(device);
    auto hostRun = p.create<node::BenchmarkIn>();
    hostRun->setRunOnHost(true);
    auto group = std::make_shared<Group>(device);
    p.add(group);

    const auto full = p.getPipelineSchema(SerializationType::LIBNOP_BYTES, true);
    const auto& hostInfo = full.nodes.at(hostRun->id);
    EXPECT_FALSE(hostInfo.deviceNode);
    EXPECT_EQ(hostInfo.deviceId, "14442C10D13EABCE01");
    EXPECT_FALSE(hostInfo.properties.empty());
    EXPECT_EQ(full.nodes.at(group->id).logLevel, LogLevel::OFF);
    const auto forDevices = p.getDevicePipelineSchema(SerializationType::LIBNOP_BYTES, true);
    EXPECT_TRUE(forDevices.nodes.empty());
}

TEST_F(PipelineBuild, EachDeviceGetsItsOwnNodesAssetsAndEveryPipelineAsset) {
    Pipeline p(device);
    p.addDevice(openSecond());
    auto mine = p.create<node::BenchmarkOut>();
    auto theirs = node::BenchmarkOut::create(other);
    p.add(theirs);
    mine->getAssetManager().set("model", std::vector<std::uint8_t>(3, 1));
    theirs->getAssetManager().set("model", std::vector<std::uint8_t>(4, 2));
    p.getAssetManager().set("shared", std::vector<std::uint8_t>(2, 3));

    for (const auto& [dev, own, foreign] : {std::tuple{device, mine, theirs}, std::tuple{other, theirs, mine}}) {
        PipelineSchema schema;
        Assets assets;
        std::vector<std::uint8_t> storage;
        p.impl()->serialize(schema, assets, storage, SerializationType::LIBNOP_BYTES, dev->getDeviceInfo().getDeviceId());
        EXPECT_EQ(schema.nodes.count(own->id), 1u);
        EXPECT_EQ(schema.nodes.count(foreign->id), 0u);
        EXPECT_EQ(assets.map.count("/pipeline/shared"), 1u);
        EXPECT_EQ(assets.map.count("/node/" + std::to_string(own->id) + "/model"), 1u);
        EXPECT_EQ(assets.map.count("/node/" + std::to_string(foreign->id) + "/model"), 0u);
    }
}

TEST_F(PipelineBuild, DeviceLevelSettingsGoToTheRightDevice) {
    Pipeline p(device);
    p.addDevice(openSecond());
    BoardConfig changed;
    changed.watchdogTimeoutMs = 1234;
    p.setBoardConfig(changed);
    EXPECT_EQ(p.getBoardConfig(other).watchdogTimeoutMs, BoardConfig{}.watchdogTimeoutMs);
    BoardConfig forDefault;
    forDefault.watchdogTimeoutMs = 777;
    p.setBoardConfig(device, forDefault);
    EXPECT_EQ(p.getBoardConfig().watchdogTimeoutMs, 777u);

    // A pipeline with a default device holds nothing of its own: settings reach the device.
    DeviceProperties properties;
    properties.sippBufferSize = 20000;
    p.setDefaultDeviceProperties(properties);
    EXPECT_EQ(p.getDefaultDeviceProperties()->sippBufferSize, 20000u);
    EXPECT_EQ(p.getDeviceProperties(device).sippBufferSize, 20000u);
    EXPECT_EQ(p.getDeviceProperties(other).sippBufferSize, DeviceProperties{}.sippBufferSize);

    Pipeline elsewhere;
    try {
        elsewhere.getBoardConfig(device);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Device is not part of this pipeline - add it with addDevice or use it with a node first");
    }
}
