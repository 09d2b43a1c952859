// What the AutoCalibration and Gate constructors make: ports, subnodes, records and placement.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/EmulatedSession.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/AutoCalibration.hpp"
#include "tavk/pipeline/node/Gate.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using tavk::test::errorOf;

std::string jsonOf(Properties& properties) {
    std::vector<std::uint8_t> bytes;
    properties.serialize(bytes, SerializationType::JSON_TEXT);
    return {bytes.begin(), bytes.end()};
}

struct PortRow {
    DatatypeEnum type;
    bool descendants;
    bool blocking = false;  // inputs only
    int queueSize = 0;      // inputs only
};

// The node's own ports, without the pipeline-event output every threaded node has.
std::map<std::string, PortRow> outputsOf(const Node& node) {
    std::map<std::string, PortRow> rows;
    for (auto* out : node.getOutputRefs()) {
        if (out->getName() == "pipelineEventOutput") continue;
        const auto types = out->getPossibleDatatypes();
        EXPECT_EQ(types.size(), 1u) << out->getName();
        EXPECT_EQ(out->getGroup(), "") << out->getName();
        rows[out->getName()] = {types.at(0).datatype, types.at(0).descendants};
    }
    return rows;
}

std::map<std::string, PortRow> inputsOf(const Node& node) {
    std::map<std::string, PortRow> rows;
    for (auto* in : node.getInputRefs()) {
        const auto types = in->getPossibleDatatypes();
        EXPECT_EQ(types.size(), 1u) << in->getName();
        EXPECT_EQ(in->getGroup(), "") << in->getName();
        EXPECT_FALSE(in->getWaitForMessage()) << in->getName();
        rows[in->getName()] = {types.at(0).datatype, types.at(0).descendants, in->getBlocking(),
                               static_cast<int>(in->getMaxSize())};
    }
    return rows;
}

void expectRows(const std::map<std::string, PortRow>& actual, const std::map<std::string, PortRow>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, row] : expected) {
        ASSERT_EQ(actual.count(name), 1u) << name;
        const auto& got = actual.at(name);
        EXPECT_EQ(got.type, row.type) << name;
        EXPECT_EQ(got.descendants, row.descendants) << name;
        EXPECT_EQ(got.blocking, row.blocking) << name;
        EXPECT_EQ(got.queueSize, row.queueSize) << name;
    }
}

}  // namespace

TEST(GateNode, DefaultsPortsAndPlacement) {
    Gate gate;
    EXPECT_STREQ(gate.getName(), "Gate");
    EXPECT_TRUE(gate.isBuiltInNode());
    EXPECT_FALSE(gate.runOnHost());
    EXPECT_FALSE(gate.getDevice());
    EXPECT_TRUE(gate.initialConfig->open);
    EXPECT_EQ(gate.initialConfig->numMessages, -1);
    EXPECT_EQ(gate.initialConfig->fps, -1);
    expectRows(outputsOf(gate), {{"output", {DatatypeEnum::Buffer, true}}});
    expectRows(inputsOf(gate), {{"input", {DatatypeEnum::Buffer, true, false, 1}},
                                {"inputControl", {DatatypeEnum::GateControl, false, false, 4}}});
    // Declared input, output, control: the control input comes second among the inputs.
    const auto inputs = gate.getInputRefs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], &gate.input);
    EXPECT_EQ(inputs[1], &gate.inputControl);

    // The record travels with what the application set on initialConfig.
    EXPECT_EQ(jsonOf(gate.getProperties()), R"({"initialConfig":{"fps":-1,"numMessages":-1,"open":true}})");
    gate.initialConfig->open = false;
    gate.initialConfig->fps = 5;
    EXPECT_EQ(jsonOf(gate.getProperties()), R"({"initialConfig":{"fps":5,"numMessages":-1,"open":false}})");
    gate.setRunOnHost(true);
    EXPECT_TRUE(gate.runOnHost());
}

TEST(AutoCalibrationNode, PortsSubnodesAndRecord) {
    tavk::test::ProfileSession session("qrnc2-stereo");
    auto node = AutoCalibration::create(session.device);
    EXPECT_STREQ(node->getName(), "AutoCalibration");
    EXPECT_TRUE(node->isBuiltInNode());
    EXPECT_TRUE(node->runOnHost());
    EXPECT_EQ(node->getDevice(), session.device);

    expectRows(outputsOf(*node), {{"output", {DatatypeEnum::AutoCalibrationResult, false}},
                                  {"gateControlQueue", {DatatypeEnum::GateControl, false}},
                                  {"vernierFitCommandQueue", {DatatypeEnum::VernierFitControl, false}}});
    expectRows(inputsOf(*node), {{"vernierFitQueue", {DatatypeEnum::VernierFitResult, true, false, 1}},
                                 {"metricsQueue", {DatatypeEnum::CalibrationMetrics, true, false, 1}},
                                 {"coverageQueue", {DatatypeEnum::CoverageData, true, false, 1}},
                                 {"gateOutput", {DatatypeEnum::Buffer, true, false, 1}}});
    // left and right are the Sync subnode's own inputs.
    EXPECT_EQ(&node->left, &node->sync->inputs["left"]);
    EXPECT_EQ(&node->right, &node->sync->inputs["right"]);
    EXPECT_EQ(&node->left.getParent(), node->sync.get().get());

    // Subnodes in order, named, on the node's device.
    const auto& children = node->getChildren();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0], node->vernierFit.get());
    EXPECT_EQ(children[1], node->sync.get());
    EXPECT_EQ(children[2], node->gate.get());
    EXPECT_EQ(node->vernierFit->alias, "vernierFit");
    EXPECT_EQ(node->vernierFit->getDevice(), session.device);
    EXPECT_EQ(node->sync->alias, "sync");
    EXPECT_EQ(node->gate->alias, "gate");
    EXPECT_EQ(node->sync->getDevice(), session.device);
    EXPECT_EQ(node->gate->getDevice(), session.device);
    EXPECT_FALSE(node->gate->runOnHost());

    // The record keeps the defaults; the threshold is chosen on the shared configuration only.
    EXPECT_EQ(node->initialConfig->mode, AutoCalibrationConfig::Mode::ON_START);
    EXPECT_EQ(node->initialConfig->sleepingTime, 30);
    EXPECT_EQ(node->initialConfig->maxIterations, 5u);
    EXPECT_TRUE(node->initialConfig->flashCalibration);
    node->initialConfig->dataConfidenceThreshold = 0.85;
    EXPECT_EQ(
        jsonOf(node->getProperties()),
        R"({"initialConfig":{"calibrationConfidenceThreshold":0.9,"dataConfidenceThreshold":-1.0,"flashCalibration":true,"maxImagesPerRecalibration":10,"maxIterations":5,"mode":1,"sleepingTime":30,"validationSetSize":5}})");
}

// Made alone a VernierFit has no device and runs on the host; a pipeline gives it its device.
TEST(VernierFitNode, DeviceComesFromThePipelineAndItRunsOnTheHost) {
    const auto alone = std::make_shared<VernierFit>();
    EXPECT_EQ(alone->getDevice(), nullptr);
    EXPECT_TRUE(alone->runOnHost());
    EXPECT_STREQ(alone->getName(), "VernierFit");

    tavk::test::ProfileSession session("qrnc2-stereo");
    Pipeline pipeline(session.device);
    const auto created = pipeline.create<VernierFit>();
    EXPECT_EQ(created->getDevice(), session.device);
    EXPECT_TRUE(created->runOnHost());
}

TEST(AutoCalibrationNode, PipelineCreateWithAnExplicitDevice) {
    // The pipeline goes before the session, so the device is closed before its emulator goes.
    tavk::test::ProfileSession session("qrnc2-stereo");
    auto impl = std::make_shared<PipelineImpl>(false);
    EXPECT_EQ(errorOf([&] { impl->create<AutoCalibration>(nullptr); }), "Explicit device is null");
    EXPECT_TRUE(impl->getAllNodes().empty());

    auto node = impl->create<AutoCalibration>(session.device);
    EXPECT_EQ(node->getDevice(), session.device);
    ASSERT_EQ(impl->getTopLevelNodes().size(), 1u);
    EXPECT_EQ(node->id, 0);
    // Adopted with its subnodes, which take ids after it.
    EXPECT_EQ(node->vernierFit->id, 1);
    EXPECT_EQ(node->sync->id, 2);
    EXPECT_EQ(node->gate->id, 3);
    EXPECT_EQ(node->gate->getParentId(), 0);
    EXPECT_EQ(errorOf([&] { impl->add(node); }), "Node with id '0' has already been added to the pipeline");
}

// The stereo profiles carry the lens kinds the automatic calibration chooses its threshold by:
// wide-angle lenses (FV01) on the QRNC2 one, narrow ones on the QRNC4 one.
TEST(AutoCalibrationNode, StereoProfilesNameTheirLenses) {
    for (const auto& [profile, conf] : {std::pair{"qrnc2-stereo", "F1-FV01-BC0"}, {"qrnc4-stereo", "F0-FV00-BA0"}}) {
        tavk::test::ProfileSession session(profile);
        EXPECT_EQ(session.device->readCalibration().getEepromData().hardwareConf, conf) << profile;
    }
}
