// The MultiDeviceCalibration node's commands and cycles on synthetic frames: START, STOP and
// RESET, the failure reports, and the groups it drops without stopping.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "multidevice/NodeFixtures.hpp"
#include "support/ErrorText.hpp"

namespace tavk::test {
namespace {

using State = beta::node::MultiDeviceCalibration::Impl::State;

/// Waits for the node's thread to reach `state` (it changes on the node's own thread).
bool reaches(const NodeBench& bench, State state) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (bench.state() != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void expectFailure(const std::shared_ptr<MultiDeviceCalibrationResult>& result, const std::string& info) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->info, info);
    EXPECT_FALSE(result->passed);
    EXPECT_FALSE(result->graph.has_value());
    EXPECT_EQ(result->dataConfidence, 0.0);
    EXPECT_EQ(result->sampsonError, 0.0);
}

TEST(MultiDeviceNodeCycle, StartStopAndResetStates) {
    NodeBench bench;
    bench.camera("D1", CameraBoardSocket::CAM_A);
    bench.camera("D1", CameraBoardSocket::CAM_B);
    bench.calibrateAll();
    bench.start();

    bench.send(Command::START);
    expectFailure(bench.nextResult(), "MultiDeviceCalibration needs at least two cameras on two devices");
    ASSERT_TRUE(reaches(bench, State::FINISHED));
    EXPECT_EQ(errorOf([&] { bench.node->setSampleCount(2); }),
              "MultiDeviceCalibration sampleCount cannot be changed unless the node is idle");
    EXPECT_EQ(errorOf([&] { bench.node->setStereoPair("D1", CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B); }),
              "MultiDeviceCalibration stereo pair cannot be changed unless the node is idle");
    // START and STOP are ignored once finished; RESET makes the node idle.
    bench.send(Command::START);
    bench.send(Command::STOP);
    bench.send(Command::RESET);
    ASSERT_TRUE(reaches(bench, State::IDLE));
    EXPECT_EQ(bench.results->tryGet(), nullptr);
    bench.node->setSampleCount(2);

    // After RESET a new START begins from scratch.
    bench.send(Command::START);
    expectFailure(bench.nextResult(), "MultiDeviceCalibration needs at least two cameras on two devices");
    bench.send(Command::RESET);
    ASSERT_TRUE(reaches(bench, State::IDLE));
}

TEST(MultiDeviceNodeCycle, StopWhileCollecting) {
    NodeBench bench;
    bench.camera("D1", CameraBoardSocket::CAM_A);
    bench.camera("D2", CameraBoardSocket::CAM_A);
    bench.calibrateAll();
    bench.start();
    bench.send(Command::START);
    ASSERT_TRUE(reaches(bench, State::COLLECTING));
    bench.send(Command::STOP);
    expectFailure(bench.nextResult(), "stopped");
    EXPECT_TRUE(reaches(bench, State::IDLE));
}

TEST(MultiDeviceNodeCycle, FailuresOfTheCycleAreReported) {
    struct Case {
        std::string name;
        bool calibrateSecond;
        ImgFrame::Type type;
        std::string info;
    };
    const std::vector<Case> cases{
        {"no calibration for D2", false, ImgFrame::Type::GRAY8, "no explicit or live calibration is available for device D2"},
        {"16-bit frames", true, ImgFrame::Type::RAW16, "MultiDeviceCalibration failed: Unsupported cv::Mat type: 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeBench bench;
        bench.camera("D1", CameraBoardSocket::CAM_A);
        bench.camera("D2", CameraBoardSocket::CAM_B);
        bench.node->setDeviceCalibration("D1", stereoCalibration());
        if (c.calibrateSecond) bench.node->setDeviceCalibration("D2", stereoCalibration());
        bench.start();
        bench.send(Command::START);
        ASSERT_TRUE(reaches(bench, State::COLLECTING));
        bench.sendGroup(1, c.type);
        expectFailure(bench.nextResult(), c.info);
        EXPECT_TRUE(reaches(bench, State::FINISHED));
        // The configuration survives the failure.
        EXPECT_EQ(bench.node->getImpl().cameras.size(), 2u);
    }
}

// A frame that arrives without its pixels is no sample; such frames may come on every pass, so
// the node warns once, drops the group and keeps running.
TEST(MultiDeviceNodeCycle, MetadataOnlyFrameDropsTheGroup) {
    NodeBench bench;
    bench.camera("D1", CameraBoardSocket::CAM_A);
    bench.camera("D2", CameraBoardSocket::CAM_A);
    bench.calibrateAll();
    bench.start();
    bench.send(Command::START);
    ASSERT_TRUE(reaches(bench, State::COLLECTING));
    // One group at a time: the node's inputs keep only the newest two.
    for (int sequence = 1; sequence <= 3; ++sequence) {
        bench.sendGroup(sequence, ImgFrame::Type::GRAY8, 1);
        ASSERT_TRUE(bench.node->waitFor("has no image", static_cast<std::size_t>(sequence)));
    }
    EXPECT_EQ(bench.node->sink->count("warning MultiDeviceCalibration dropped a group"), 1u);
    EXPECT_EQ(bench.node->getImpl().collectedSamples, 0u);
    EXPECT_EQ(bench.results->tryGet(), nullptr);
    // The node is still collecting: a group it cannot convert ends the cycle with a report.
    bench.sendGroup(4, ImgFrame::Type::RAW16);
    expectFailure(bench.nextResult(), "MultiDeviceCalibration failed: Unsupported cv::Mat type: 2");
    EXPECT_TRUE(bench.pipeline.isRunning());
}

// Linking after the build never delivers frames, so a camera registered then would hold every
// group back: the registration is refused and changes nothing.
TEST(MultiDeviceNodeCycle, CameraRefusedAfterBuildChangesNothing) {
    NodeBench bench;
    bench.camera("D1", CameraBoardSocket::CAM_A);
    bench.camera("D2", CameraBoardSocket::CAM_A);
    auto late = bench.pipeline.create<FrameRelay>();
    bench.calibrateAll();
    bench.start();
    EXPECT_EQ(errorOf([&] { bench.node->addCamera("D3", CameraBoardSocket::CAM_A, late->out); }),
              "MultiDeviceCalibration cameras cannot be added once the pipeline is built");
    EXPECT_EQ(bench.node->getImpl().cameras.size(), 2u);
    EXPECT_FALSE(bench.node->inputs.has("camera_D3_CAM_A"));
    // The two registered cameras still make complete groups.
    bench.send(Command::START);
    ASSERT_TRUE(reaches(bench, State::COLLECTING));
    bench.sendGroup(1, ImgFrame::Type::RAW16);
    expectFailure(bench.nextResult(), "MultiDeviceCalibration failed: Unsupported cv::Mat type: 2");
}

}  // namespace
}  // namespace tavk::test
