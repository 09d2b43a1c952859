// The mono camera node: sensor sizes, rate default, socket ids, ports and its record.
#include <gtest/gtest.h>

#include <tuple>

#include "support/ErrorText.hpp"
#include "tavk/pipeline/node/MonoCamera.hpp"
#include "tavk/serialization/Wire.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using node::MonoCamera;
using R = MonoCameraProperties::SensorResolution;

TEST(MonoCamera, SensorSizesByResolution) {
    const std::pair<int, std::tuple<int, int>> cases[] = {
        {0, {1280, 720}}, {1, {1280, 800}},   {2, {640, 400}},   {3, {640, 480}},  {4, {1920, 1200}},
        {5, {4000, 3000}}, {6, {4224, 3136}}, {9, {1280, 720}}, {-1, {1280, 720}},
    };
    for (const auto& [value, size] : cases) {
        MonoCamera node;
        node.setResolution(static_cast<R>(value));
        EXPECT_EQ(node.getResolutionSize(), size) << value;
        EXPECT_EQ(std::make_tuple(node.getResolutionWidth(), node.getResolutionHeight()), size) << value;
    }
}

TEST(MonoCamera, SettingsPortsAndRecord) {
    auto node = std::make_shared<MonoCamera>();
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node->setCamId(4); }), "CamId value: 4 is invalid.");
    node->setCamId(1);
    EXPECT_EQ(node->getBoardSocket(), CameraBoardSocket::CAM_B);
    EXPECT_EQ(node->getNodeRecordParams().name, "CameraCAM_B");
    EXPECT_EQ(&node->getRecordOutput(), &node->out);
    EXPECT_EQ(&node->getReplayInput(), &node->mockIsp);
    node->setFps(0.0f);
    EXPECT_EQ(node->getFps(), 30.0f);
    node->setFps(90.0f);
    EXPECT_EQ(node->getFps(), 90.0f);

    std::vector<std::string> outputs, inputs;
    for (const auto* output : node->getOutputRefs()) outputs.push_back(output->getName());
    for (const auto* input : node->getInputRefs()) inputs.push_back(input->getName());
    EXPECT_EQ(inputs, (std::vector<std::string>{"inputControl", "mockIsp"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"pipelineEventOutput", "out", "raw", "frameEvent"}));

    // The frame-event filter stays on the host: the record's wire form does not change.
    auto& record = static_cast<MonoCameraProperties&>(node->getProperties());
    const auto before = utility::serializeToWire(record);
    node->setFrameEventFilter({FrameEvent::READOUT_END});
    EXPECT_EQ(utility::serializeToWire(record), before);
    EXPECT_EQ(node->getFrameEventFilter(), std::vector<FrameEvent>{FrameEvent::READOUT_END});
    node->initialControl.setBrightness(2);
    EXPECT_EQ(static_cast<MonoCameraProperties&>(node->getProperties()).initialControl.brightness, 2);
}

}  // namespace
