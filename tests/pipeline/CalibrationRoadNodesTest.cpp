// A pipeline holding Stitching, AutoCalibration and Gate nodes: built, serialized, and decoded
// and run by the emulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/EmulatedSession.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Gate.hpp"
#include "tavk/pipeline/node/Stitching.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using std::chrono::milliseconds;

class CalibrationRoadNodes : public ::testing::Test {
protected:
    template <class Record>
    static Record decoded(const PipelineSchema& schema, Node::Id id) {
        Record record;
        utility::deserialize<SerializationType::LIBNOP_BYTES>(schema.nodes.at(id).properties, record);
        return record;
    }

    tavk::test::ProfileSession session{"qrnc2-stereo"};
    emulator::EmulatedDevice* emulated = session.emulated.get();
    std::shared_ptr<Device>& device = session.device;
};

// Polls until `queue` holds a message; the sender repeats, as messages may be dropped on the way.
std::shared_ptr<ADatatype> forwarded(const std::shared_ptr<InputQueue>& in, const std::shared_ptr<MessageQueue>& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        in->send(std::make_shared<Buffer>());
        if (auto message = out->tryGet()) return message;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return nullptr;
}

}  // namespace

TEST_F(CalibrationRoadNodes, PipelineBuildsSerializesAndRunsOnTheDevice) {
    Pipeline p(device);
    auto calibration = p.create<AutoCalibration>();
    auto open = p.create<Gate>();
    auto closed = p.create<Gate>();
    closed->initialConfig->open = false;
    auto stitching = p.create<Stitching>();
    stitching->build(std::uint64_t{2});
    stitching->setMaxRange(3, LengthUnit::METER);

    auto openIn = open->input.createInputQueue();
    auto openOut = open->output.createOutputQueue();
    auto closedIn = closed->input.createInputQueue();
    auto closedControl = closed->inputControl.createInputQueue();
    auto closedOut = closed->output.createOutputQueue();
    p.start();

    // Host nodes carry their records in the pipeline schema; device nodes went to the device.
    const auto schema = p.getPipelineSchema(SerializationType::LIBNOP_BYTES);
    EXPECT_FALSE(schema.nodes.at(stitching->id).deviceNode);
    EXPECT_FALSE(schema.nodes.at(calibration->id).deviceNode);
    EXPECT_TRUE(schema.nodes.at(calibration->gate->id).deviceNode);
    EXPECT_TRUE(schema.nodes.at(calibration->sync->id).deviceNode);
    EXPECT_EQ(schema.nodes.at(calibration->gate->id).parentId, calibration->id);
    const auto stitchingRecord = decoded<StitchingProperties>(schema, stitching->id);
    EXPECT_EQ(stitchingRecord.numInputs, 2u);
    EXPECT_FLOAT_EQ(stitchingRecord.maxRange, 300.0f);
    EXPECT_EQ(decoded<AutoCalibrationProperties>(schema, calibration->id).initialConfig.dataConfidenceThreshold, -1.0);

    // The device decoded both Gates' records and the AutoCalibration's Gate and Sync.
    auto& runtime = emulated->firmware().pipeline();
    int gates = 0;
    for (const auto& [id, name] : runtime.nodes()) gates += name == "Gate" ? 1 : 0;
    EXPECT_EQ(gates, 3);
    ASSERT_TRUE(runtime.reportedProperties(closed->id));
    EXPECT_EQ(runtime.reportedProperties(closed->id)->dump(),
              R"({"initialConfig":{"fps":-1,"numMessages":-1,"open":false}})");
    EXPECT_EQ(runtime.reportedProperties(open->id)->dump(),
              R"({"initialConfig":{"fps":-1,"numMessages":-1,"open":true}})");

    // An open gate forwards; a closed one forwards once a command opens it.
    EXPECT_TRUE(forwarded(openIn, openOut));
    closedControl->send(GateControl::openGate());
    EXPECT_TRUE(forwarded(closedIn, closedOut));
    p.stop();
}

// A gate told to pass two messages passes two, then holds back whatever follows.
TEST_F(CalibrationRoadNodes, DeviceGateClosesAfterItsCount) {
    Pipeline p(device);
    auto gate = p.create<Gate>();
    gate->initialConfig->numMessages = 2;
    auto in = gate->input.createInputQueue();
    auto out = gate->output.createOutputQueue();
    p.start();
    ASSERT_TRUE(forwarded(in, out));
    ASSERT_TRUE(forwarded(in, out));
    for (int i = 0; i < 10; ++i) {
        in->send(std::make_shared<Buffer>());
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_FALSE(out->tryGet());
    p.stop();
}

// Until the device has a stitching node, one placed there fails the device's build by name.
TEST_F(CalibrationRoadNodes, DevicePlacedStitchingIsRefusedByTheDevice) {
    Pipeline p(device);
    auto stitching = p.create<Stitching>();
    stitching->build(std::uint64_t{2});
    stitching->setRunOnHost(false);
    try {
        p.start();
        FAIL() << "the device built a Stitching node";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Couldn't create node(s) Stitching: no such node on this device"),
                  std::string::npos)
            << e.what();
    }
}
