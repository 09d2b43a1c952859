// Camera and stereo depth -> SpatialDetectionNetwork on emulated devices that look at the depth
// scene: the scene oracle detects the scene's two upright panels, and each detection's spatial
// coordinates lie within 2% of the panel's distance from the truth, the point where the ray
// through the panel's box centre meets the panel, computed here from the scene description.
// On the host, detections without a transformation stop the calculator.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "nnnodes/NNFixtures.hpp"
#include "support/DepthSceneTruth.hpp"
#include "support/NodeLog.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/SpatialDetectionNetwork.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

using namespace tavk;
using namespace nntest;
using testsupport::Logged;
namespace scn = tavk::emulator::scene;

namespace {

constexpr std::uint32_t kWidth = 320, kHeight = 240;  // the colour sensor's 4:3, so nothing is cropped
constexpr float kFps = 5.0f;

struct Panel {
    std::uint32_t label;
    std::array<float, 4> box;  ///< normalised
    cv::Vec3d truthMm;
};

// The panels "near" (label 0) and "mid" (label 1) as CAM_A sees them in an image of this
// transformation: the box around each one's pixels and its surface point at the box centre.
std::vector<Panel> panelsSeen(const ImgTransformation& image, const CalibrationHandler& calibration) {
    const auto camera = test::truthCamera(image, calibration, CameraBoardSocket::CAM_A);
    const auto& scene = scn::DepthScene::standard();
    cv::Mat surfaces;
    const cv::Mat depth = scene.depthMap(camera, &surfaces);
    const auto& k = camera.cameraMatrix;
    const float w = static_cast<float>(surfaces.cols), h = static_cast<float>(surfaces.rows);
    std::vector<Panel> panels;
    const std::array<const char*, 2> names{"near", "mid"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const cv::Rect r = cv::boundingRect(surfaces == scene.surfaceIndex(names[i]));
        if (r.area() == 0) continue;
        const double u = r.x + (r.width - 1) / 2.0, v = r.y + (r.height - 1) / 2.0;
        const double z = 1000.0 * depth.at<float>(static_cast<int>(std::lround(v)), static_cast<int>(std::lround(u)));
        panels.push_back({static_cast<std::uint32_t>(i),
                          {std::max(r.x - 0.5f, 0.0f) / w, std::max(r.y - 0.5f, 0.0f) / h,
                           std::min(r.x + r.width - 0.5f, w) / w, std::min(r.y + r.height - 0.5f, h) / h},
                          {(u - k(0, 2)) / k(0, 0) * z, (v - k(1, 2)) / k(1, 1) * z, z}});
    }
    return panels;
}

void expectPanels(const SpatialImgDetections& found, const CalibrationHandler& calibration) {
    ASSERT_TRUE(found.transformation);
    EXPECT_EQ(found.transformation->getSize(), std::make_pair(std::size_t{kWidth}, std::size_t{kHeight}));
    const auto panels = panelsSeen(*found.transformation, calibration);
    ASSERT_EQ(panels.size(), 2u) << "both panels in view";
    ASSERT_EQ(found.detections.size(), panels.size()) << "sequence " << found.getSequenceNum();
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.label);
        const auto match = std::find_if(found.detections.begin(), found.detections.end(),
                                        [&](const SpatialImgDetection& d) { return d.label == panel.label; });
        ASSERT_NE(match, found.detections.end());
        EXPECT_GE(iou({match->xmin, match->ymin, match->xmax, match->ymax}, panel.box), 0.9f);
        const auto& c = match->spatialCoordinates;
        const double error = cv::norm(cv::Vec3d(c.x, c.y, c.z) - panel.truthMm);
        EXPECT_LE(error, 0.02 * cv::norm(panel.truthMm))
            << "found " << c.x << ", " << c.y << ", " << c.z << " mm; truth " << panel.truthMm;
    }
}

struct StereoRig {
    explicit StereoRig(const std::string& profile) : session(profile), calibration(session.device->readCalibration()) {
        pipeline = std::make_unique<Pipeline>(session.device);
        camera = pipeline->create<node::Camera>()->build(CameraBoardSocket::CAM_A);
        stereo = pipeline->create<node::StereoDepth>()->build(true, node::StereoDepth::PresetMode::DEFAULT, {640, 400}, kFps);
        network = pipeline->create<node::SpatialDetectionNetwork>();
        archive = NNArchive(oracleArchive(dir.path, oracleHeads().front(), kWidth, kHeight));
    }
    void checkFrames() {
        auto results = network->out.createOutputQueue(4, false);
        pipeline->start();
        for (int n = 0; n < 3; ++n) {
            const auto found = next<SpatialImgDetections>(*results);
            ASSERT_TRUE(found);
            expectPanels(*found, calibration);
        }
        pipeline->stop();
    }
    test::TempDir dir;
    ProfileSession session;
    CalibrationHandler calibration;
    std::unique_ptr<Pipeline> pipeline;
    std::shared_ptr<node::Camera> camera;
    std::shared_ptr<node::StereoDepth> stereo;
    std::shared_ptr<node::SpatialDetectionNetwork> network;
    std::optional<NNArchive> archive;
};

TEST(SpatialDetectionEndToEnd, Qrnc4DepthAlignedByItsSubnode) {
    StereoRig rig("qrnc4-stereo");
    rig.network->build(rig.camera, rig.stereo, *rig.archive, kFps);
    ASSERT_TRUE(rig.network->depthAlign);
    EXPECT_TRUE((*rig.network->depthAlign)->input.isConnected());
    rig.checkFrames();
}

TEST(SpatialDetectionEndToEnd, Qrnc2StereoAlignsItsOwnDepth) {
    StereoRig rig("qrnc2-stereo");
    // The oracle is a model file only QRNC4 camera builds take: here the group is wired by hand
    // the way its QRNC2 build wires a stereo source.
    rig.camera->requestOutput({kWidth, kHeight}, ImgFrame::Type::BGR888p, ImgResizeMode::CROP, kFps)->link(rig.network->input);
    rig.network->setNNArchive(*rig.archive);
    rig.network->passthrough.link(rig.stereo->inputAlignTo);
    rig.stereo->depth.link(rig.network->inputDepth);
    EXPECT_FALSE(rig.network->depthAlign);
    rig.checkFrames();
}

// Detections without a transformation cannot be placed: the calculator stops the pipeline.
TEST(SpatialLocationCalculatorHost, DetectionsWithoutATransformationStopTheNode) {
    auto depthFrame = std::make_shared<ImgFrame>();
    depthFrame->setSize(kWidth, kHeight);
    depthFrame->setType(ImgFrame::Type::RAW16);
    depthFrame->setStride(kWidth * 2);
    depthFrame->setData(std::vector<std::uint8_t>(kWidth * kHeight * 2, 0x10));
    depthFrame->transformation = ImgTransformation(kWidth, kHeight);
    auto bare = std::make_shared<ImgDetections>();
    bare->detections.resize(1);
    bare->detections[0].confidence = 0.9f;
    bare->detections[0].setOuterBoundingBox(0.1f, 0.1f, 0.3f, 0.3f);
    {
        Pipeline p(false);
        auto calculator = std::make_shared<Logged<node::SpatialLocationCalculator>>();
        p.add(calculator);
        calculator->setRunOnHost(true);
        auto depth = calculator->inputDepth.createInputQueue();
        auto inputs = calculator->inputDetections.createInputQueue();
        p.start();
        inputs->send(bare);
        depth->send(depthFrame);
        EXPECT_TRUE(calculator->sink->waitFor("No transformation set on ImgDetections. Cannot compute spatial coordinates."));
        if (p.isRunning()) p.stop();
    }
}

}  // namespace
