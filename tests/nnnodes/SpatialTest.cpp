// The SpatialLocationCalculator on the host (a flat depth plane of known distance, frames of the
// wrong type, a configuration whose step the frame cannot serve) and the SpatialDetectionNetwork
// group's wiring per platform and its threshold setters.
#include <gtest/gtest.h>

#include "nnnodes/NNFixtures.hpp"
#include "support/NodeLog.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/SpatialDetectionNetwork.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

using namespace tavk;
using namespace nntest;
using testsupport::Logged;

namespace {

constexpr std::uint32_t kWidth = 64, kHeight = 48;
constexpr std::uint16_t kDepthMm = 1500;

std::shared_ptr<ImgFrame> depthFrame(std::int64_t sequence, ImgFrame::Type type = ImgFrame::Type::RAW16) {
    auto f = std::make_shared<ImgFrame>();
    f->setType(type);
    f->setSize(kWidth, kHeight);
    f->setStride(kWidth * 2);
    ImgTransformation t(kWidth, kHeight);
    t.setIntrinsicMatrix({{{50.0f, 0.0f, 32.0f}, {0.0f, 50.0f, 24.0f}, {0.0f, 0.0f, 1.0f}}});
    f->transformation = t;
    std::vector<std::uint8_t> bytes(kWidth * kHeight * 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        bytes[i] = kDepthMm & 0xFF;
        bytes[i + 1] = kDepthMm >> 8;
    }
    f->setData(std::move(bytes));
    f->setSequenceNum(sequence);
    return f;
}

SpatialLocationCalculatorConfigData roi(float x, float y, float w, float h, std::int32_t step = -1) {
    SpatialLocationCalculatorConfigData data;
    data.roi = Rect(x, y, w, h, true);
    data.stepSize = step;
    return data;
}

struct HostCalculator {
    HostCalculator() {
        calculator = std::make_shared<Logged<node::SpatialLocationCalculator>>();
        pipeline.add(calculator);
        calculator->setRunOnHost(true);
        calculator->initialConfig->addROI(roi(0.25f, 0.25f, 0.5f, 0.5f));
        depth = calculator->inputDepth.createInputQueue();
        configs = calculator->inputConfig.createInputQueue();
        out = calculator->out.createOutputQueue(16, false);
        spatial = calculator->outputDetections.createOutputQueue(16, false);
        pipeline.start();
    }
    ~HostCalculator() {
        if (pipeline.isRunning()) pipeline.stop();
    }
    Pipeline pipeline{false};
    std::shared_ptr<Logged<node::SpatialLocationCalculator>> calculator;
    std::shared_ptr<InputQueue> depth, configs;
    std::shared_ptr<MessageQueue> out, spatial;
};

TEST(SpatialLocationCalculatorHost, RoiOnAFlatPlane) {
    HostCalculator host;
    host.depth->send(depthFrame(5));
    const auto data = next<SpatialLocationCalculatorData>(*host.out);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getSequenceNum(), 5);
    ASSERT_EQ(data->spatialLocations.size(), 1u);
    const auto& location = data->spatialLocations.front();
    EXPECT_NEAR(location.spatialCoordinates.z, kDepthMm, kDepthMm * 0.02);
    EXPECT_NEAR(location.spatialCoordinates.x, 0.0f, 30.0f);
    // Without linked detections an empty detections message goes out every frame.
    const auto detections = next<SpatialImgDetections>(*host.spatial);
    ASSERT_TRUE(detections);
    EXPECT_TRUE(detections->detections.empty());
}

TEST(SpatialLocationCalculatorHost, NonRaw16DepthIsSkipped) {
    HostCalculator host;
    host.depth->send(depthFrame(1, ImgFrame::Type::RGB888i));
    EXPECT_TRUE(host.calculator->sink->waitFor("Depth image must be RAW16 type, got 9"));
    host.depth->send(depthFrame(2));
    const auto data = next<SpatialLocationCalculatorData>(*host.out);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getSequenceNum(), 2) << "the wrong frame produced no output";
}

TEST(SpatialLocationCalculatorHost, StepTooLargeKeepsThePreviousConfiguration) {
    HostCalculator host;
    host.depth->send(depthFrame(1));
    ASSERT_TRUE(next<SpatialLocationCalculatorData>(*host.out));
    auto bad = std::make_shared<SpatialLocationCalculatorConfig>();
    bad->addROI(roi(0.0f, 0.0f, 0.5f, 0.5f, 40));
    host.configs->send(bad);
    // The configuration is taken beside some later frame: every frame keeps the previous ROI,
    // before and after the refusal.
    const std::string refused = "keeping the previous one";
    int n = 2;
    for (int after = 0; after < 4 && n < 500; ++n) {
        if (host.calculator->sink->count(refused) > 0) ++after;
        host.depth->send(depthFrame(n));
        const auto data = next<SpatialLocationCalculatorData>(*host.out);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->spatialLocations.size(), 1u);
        EXPECT_NEAR(data->spatialLocations.front().config.roi.x, 0.25f, 1e-6) << "still the previous ROI";
    }
    EXPECT_EQ(host.calculator->sink->count(refused), 1u);
    EXPECT_TRUE(host.pipeline.isRunning());
}

TEST(SpatialDetectionNetworkGroup, DepthAlignmentByPlatform) {
    {
        ProfileSession session("qrnc4-poe");
        Pipeline p(session.device);
        auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        auto stereo = p.create<node::StereoDepth>();
        auto network = p.create<node::SpatialDetectionNetwork>();
        ASSERT_TRUE(network->depthAlign) << "made at construction on QRNC4";
        EXPECT_EQ(network->getConfidenceThreshold(), 0.5f);
        test::TempDir dir;
        network->build(camera, stereo, NNArchive(oracleArchive(dir.path, oracleHeads().front(), 512, 288)), 10.0f);
        EXPECT_TRUE((*network->depthAlign)->inputAlignTo.isConnected());
        EXPECT_TRUE((*network->depthAlign)->input.isConnected());
        EXPECT_FALSE(stereo->inputAlignTo.isConnected());
        EXPECT_EQ(camera->properties.outputRequests.back().enableUndistortion, true);
    }
    {
        ProfileSession session("qrnc2-poe");
        Pipeline p(session.device);
        auto camera = p.create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        auto stereo = p.create<node::StereoDepth>();
        auto network = p.create<node::SpatialDetectionNetwork>();
        EXPECT_FALSE(network->depthAlign);
        test::TempDir dir;
        const auto archive = NNArchive(oracleArchive(dir.path, oracleHeads().front(), 512, 288));
        // The oracle is a DLC model (QRNC4 only): on QRNC2 the network is linked by hand.
        camera->requestOutput({512, 288}, ImgFrame::Type::BGR888p)->link(network->input);
        network->setNNArchive(archive);
        EXPECT_EQ(std::string(network->getName()), "DeviceNodeGroup");
        EXPECT_THROW(network->build(camera, std::shared_ptr<node::ToF>(), archive, 10.0f), std::runtime_error);
        EXPECT_FALSE(network->depthAlign) << "never made on QRNC2";
    }
}

TEST(SpatialDetectionNetworkGroup, ThresholdSettersKeepBothCopies) {
    auto network = std::make_shared<node::SpatialDetectionNetwork>(std::shared_ptr<Device>());
    network->buildInternal();
    network->setDepthUpperThreshold(5000);
    network->setDepthLowerThreshold(200);
    const auto config = network->spatialLocationCalculator->initialConfig->getDepthThresholds();
    EXPECT_EQ(config, std::make_pair(200, 5000));
    EXPECT_EQ(network->properties.depthThresholds.lowerThreshold, 200u);
    EXPECT_EQ(network->properties.depthThresholds.upperThreshold, 5000u);
}

}  // namespace
