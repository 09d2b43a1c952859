// What creating and building an AutoCalibration node decides and wires: the data threshold from
// the lenses, frame pools, the links through its children, and the throttled link the device
// sees behind the Gate.
#include <gtest/gtest.h>

#include <thread>

#include "AutoCalibrationSupport.hpp"
#include "support/ErrorText.hpp"
#include "support/NodeLog.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/AutoCalibrationResult.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "pipeline/node/internal/ZiprailBridge.hpp"
#include "pipeline/node/internal/ZiprailOut.hpp"

using namespace tavk;
using namespace tavk::test;
using S = CameraBoardSocket;

namespace {

void setHardwareConf(Device& device, const std::string& conf) {
    auto data = device.getCalibration().getEepromData();
    data.hardwareConf = conf;
    device.setCalibration(CalibrationHandler(data));
}

nlohmann::json reportedBy(emulator::PipelineRuntime& runtime, Node::Id id) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto found = runtime.reportedProperties(id)) return *found;
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

}  // namespace

TEST(AutoCalibrationWiring, DataThresholdFollowsTheLenses) {
    RecordingSeams seams;
    AutoCalibrationDevice rig;
    struct Row {
        const char* hardwareConf;
        bool wide;
        double threshold;
    };
    const Row rows[] = {
        {"X-FV05-Y", true, 0.65}, {"", false, 0.85},     {"FV02-FV01", false, 0.85},
        {"AB-FV01", true, 0.65},  {"FV0", false, 0.85},  {"F1-FV00-BC000", false, 0.85},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hardwareConf);
        setHardwareConf(*rig.device, row.hardwareConf);
        EXPECT_EQ(node::areLensesWide(rig.device), row.wide);
        const auto created = node::AutoCalibration::create(rig.device);
        EXPECT_DOUBLE_EQ(created->initialConfig->dataConfidenceThreshold, row.threshold);
        // The record keeps the defaults.
        EXPECT_EQ(created->properties.initialConfig.dataConfidenceThreshold, -1.0);
    }

    const AutoCalibrationConfig defaults;
    EXPECT_EQ(defaults.mode, AutoCalibrationConfig::Mode::ON_START);
    EXPECT_EQ(defaults.sleepingTime, 30);
    EXPECT_EQ(defaults.calibrationConfidenceThreshold, 0.9);
    EXPECT_EQ(defaults.dataConfidenceThreshold, -1.0);
    EXPECT_EQ(defaults.maxIterations, 5u);
    EXPECT_EQ(defaults.maxImagesPerRecalibration, 10u);
    EXPECT_EQ(defaults.validationSetSize, 5);
    EXPECT_TRUE(defaults.flashCalibration);
}

// Without a readable calibration the node is still made, with the general threshold and a warning.
TEST(AutoCalibrationWiring, UnreadableCalibrationGivesTheGeneralThreshold) {
    RecordingSeams seams;
    AutoCalibrationDevice rig("qrnc2-calibration", {{"calibration", nullptr}, {"factoryCalibration", nullptr}});
    EXPECT_THROW(rig.device->getCalibration(), EepromError);
    const auto created = std::make_shared<testsupport::Logged<node::AutoCalibration>>(rig.device);
    EXPECT_NO_THROW(created->buildInternal());
    EXPECT_DOUBLE_EQ(created->initialConfig->dataConfidenceThreshold, 0.85);
    EXPECT_TRUE(created->sink->waitFor("warning AutoCalibration: cannot read the device calibration"));
}

TEST(AutoCalibrationWiring, FramePoolsGrowOnQrnc2Only) {
    RecordingSeams seams;
    {
        AutoCalibrationDevice rig;
        Pipeline p(rig.device);
        auto camera = p.create<node::Camera>()->build(S::CAM_B);
        camera->setIspNumFramesPool(0);
        node::addPoolsForAutoCalibration(camera, 3);
        EXPECT_EQ(camera->getIspNumFramesPool(), 6);
        camera->setIspNumFramesPool(4);
        node::addPoolsForAutoCalibration(camera, 3);
        EXPECT_EQ(camera->getIspNumFramesPool(), 7);

        auto right = p.create<node::Camera>()->build(S::CAM_C);
        right->setIspNumFramesPool(0);
        p.create<node::AutoCalibration>()->build(camera, right);
        EXPECT_EQ(camera->getIspNumFramesPool(), 10);
        EXPECT_EQ(right->getIspNumFramesPool(), 6);
    }
    {
        AutoCalibrationDevice rig("qrnc4-stereo");
        Pipeline p(rig.device);
        auto left = p.create<node::Camera>()->build(S::CAM_B);
        auto right = p.create<node::Camera>()->build(S::CAM_C);
        left->setIspNumFramesPool(4);
        right->setIspNumFramesPool(0);
        p.create<node::AutoCalibration>()->build(left, right);
        EXPECT_EQ(left->getIspNumFramesPool(), 4);
        EXPECT_EQ(right->getIspNumFramesPool(), 0);
    }
}

TEST(AutoCalibrationWiring, BuildLinksCamerasThroughTheChildren) {
    RecordingSeams seams;
    AutoCalibrationDevice rig;
    Pipeline p(rig.device);
    auto calibration = p.create<node::AutoCalibration>();
    auto left = p.create<node::Camera>()->build(S::CAM_B);
    auto right = p.create<node::Camera>()->build(S::CAM_C);

    // A null camera: refused before anything is linked or changed.
    for (const auto& [l, r] : {std::pair{left, std::shared_ptr<node::Camera>()}, std::pair{std::shared_ptr<node::Camera>(), right}}) {
        EXPECT_EQ(errorOfType<std::invalid_argument>([&, l = l, r = r] { calibration->build(l, r); }),
                  "AutoCalibration::build requires non-null camera pointers");
    }
    EXPECT_FALSE(calibration->left.isConnected());
    EXPECT_FALSE(calibration->gateOutput.isConnected());
    EXPECT_FALSE(calibration->vernierFit->inputControl.isConnected());
    EXPECT_TRUE(left->getProperties().outputRequests.empty());
    EXPECT_TRUE(calibration->gate->initialConfig->open);
    EXPECT_EQ(calibration->gate->initialConfig->fps, -1);

    EXPECT_EQ(calibration->build(left, right), calibration);
    for (auto* camera : {left.get(), right.get()}) {
        const auto& requests = camera->getProperties().outputRequests;
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].ispOutput);
        EXPECT_FALSE(requests[0].fps.value.has_value());
    }
    for (auto* input : {&calibration->left, &calibration->right, &calibration->gate->input,
                        &calibration->vernierFit->inputControl, &calibration->gate->inputControl,
                        &calibration->vernierFitQueue, &calibration->metricsQueue, &calibration->coverageQueue,
                        &calibration->gateOutput}) {
        EXPECT_TRUE(input->isConnected()) << input->getParent().getName() << "." << input->getName();
    }
    // The Gate feeds the VernierFit child's image sets and the node's own check of the frames.
    EXPECT_EQ(calibration->gate->output.getConnections().size(), 2u);
    EXPECT_FALSE(calibration->sync->runOnHost());
    EXPECT_FALSE(calibration->gate->runOnHost());
    EXPECT_FALSE(calibration->gate->initialConfig->open);
    EXPECT_EQ(calibration->gate->initialConfig->fps, 5);
    EXPECT_EQ(calibration->gate->initialConfig->numMessages, -1);
    EXPECT_EQ(calibration->vernierFit->inSync.getMaxSize(), 1u);
}

// Started: Sync and Gate run on the device, the link out of the Gate carries the throttle, and
// a cycle of no iterations reports the device's calibration as not passed.
TEST(AutoCalibrationWiring, GateOutputLeavesTheDeviceThrottled) {
    RecordingSeams seams;
    AutoCalibrationDevice rig;
    Pipeline p(rig.device);
    auto calibration = p.create<node::AutoCalibration>();
    calibration->build(p.create<node::Camera>()->build(S::CAM_B, std::nullopt, 5.0f),
                       p.create<node::Camera>()->build(S::CAM_C, std::nullopt, 5.0f));
    calibration->initialConfig->maxIterations = 0;
    auto results = calibration->output.createOutputQueue(4, false);
    p.start();

    bool timedOut = false;
    const auto result = results->get<AutoCalibrationResult>(120s, timedOut);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->passed);
    EXPECT_EQ(result->calibration.getEepromData().deviceName, rig.device->getCalibration().getEepromData().deviceName);

    const auto bridge = calibration->gate->output.getZiprailBridge();
    ASSERT_TRUE(bridge && bridge->ziprailOut);
    auto& runtime = rig.emulated->firmware().pipeline();
    const auto linkOut = reportedBy(runtime, bridge->ziprailOut->id);
    ASSERT_FALSE(linkOut.is_null());
    EXPECT_EQ(linkOut["bytesPerSecondLimit"], 10240000);
    EXPECT_EQ(linkOut["packetSize"], 100000);
    const auto schema = runtime.schema();
    ASSERT_TRUE(schema);
    std::map<std::string, const NodeObjInfo*> byName;
    for (const auto& [id, info] : schema->nodes) {
        if (id == bridge->ziprailOut->id) {
            const auto& in = info.ioInfo.at({"", "in"});
            EXPECT_EQ(in.queueSize, 1);
            EXPECT_FALSE(in.blocking);
        }
        if (id == calibration->sync->id || id == calibration->gate->id) byName[info.name] = &info;
    }
    EXPECT_EQ(byName.count("Sync"), 1u);
    EXPECT_EQ(byName.count("Gate"), 1u);
    const auto gate = reportedBy(runtime, calibration->gate->id);
    EXPECT_EQ(gate["initialConfig"]["open"], false);
    EXPECT_EQ(gate["initialConfig"]["fps"], 5);
}

// A Gate moved to the host has no link-out to throttle: a warning, and the start goes on.
TEST(AutoCalibrationWiring, NoBridgeBehindTheGateIsWarnedAbout) {
    RecordingSeams seams;
    AutoCalibrationDevice rig;
    Pipeline p(rig.device);
    auto calibration = std::make_shared<testsupport::Logged<node::AutoCalibration>>(rig.device);
    calibration->buildInternal();
    p.add(calibration);
    calibration->build(p.create<node::Camera>()->build(S::CAM_B), p.create<node::Camera>()->build(S::CAM_C));
    calibration->gate->setRunOnHost(true);
    p.start();
    EXPECT_TRUE(p.isRunning());
    EXPECT_TRUE(calibration->sink->waitFor(
        "warning AutoCalibration: missing Ziprail bridge; skipping output throttling setup."));
}
