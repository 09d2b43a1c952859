// The Depth node end to end against an emulated QRNC4 looking at the depth scene: the neural
// and GPU back-ends answer with the scene's depth in the rectified left view; neural-assisted
// stereo matches the pair its pattern injector painted from the neural disparity, and its
// stereo engine keeps its default reference, the rectified right view. Either way the depth
// must reach the application per plane as the scene describes it, in its reference view's
// geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/DepthDevices.hpp"
#include "support/DepthSceneTruth.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Depth.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using namespace tavk::test;
using namespace std::chrono_literals;
using A = Depth::Algorithm;

std::shared_ptr<ImgFrame> next(MessageQueue& queue) {
    bool timedOut = false;
    auto frame = queue.get<ImgFrame>(60s, timedOut);
    EXPECT_FALSE(timedOut);
    return frame;
}

double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The facing planes' depth (mm) in `depth`, against the scene's plane depths, away from edges.
void expectPlanes(const ImgFrame& depth, const CalibrationHandler& calibration, CameraBoardSocket view) {
    const auto& scene = emulator::scene::DepthScene::standard();
    cv::Mat surfaces;
    const cv::Mat truth = scene.depthMap(truthCamera(depth.transformation, calibration, view), &surfaces);
    const cv::Mat measured(static_cast<int>(depth.getHeight()), static_cast<int>(depth.getWidth()), CV_16U,
                           const_cast<std::uint8_t*>(depth.getData().data()));
    for (const auto* name : {"near", "mid"}) {
        cv::Mat mask = surfaces == scene.surfaceIndex(name);
        cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
        std::vector<double> got, want;
        for (int v = 0; v < mask.rows; ++v) {
            for (int u = 0; u < mask.cols; ++u) {
                if (!mask.at<std::uint8_t>(v, u)) continue;
                got.push_back(measured.at<std::uint16_t>(v, u));
                want.push_back(truth.at<float>(v, u) * 1000.0);
            }
        }
        ASSERT_GT(got.size(), 100u) << name;
        EXPECT_NEAR(median(got), median(want), 0.02 * median(want)) << name;
    }
}

struct Backend {
    A algorithm;
    CameraBoardSocket view;  ///< the rectified view the depth is aligned to
};

class DepthNodeEndToEnd : public testing::TestWithParam<Backend> {};

TEST_P(DepthNodeEndToEnd, DeliversTheScenesDepth) {
    const auto [algorithm, view] = GetParam();
    DepthDevice d(qrnc4Full({2, 3, 4}));
    const auto calibration = d.device->readCalibration();
    Pipeline p(d.device);
    auto depth = p.create<Depth>();
    depth->build(algorithm, 10.0f, Depth::Size{640, 400});
    auto depthQueue = depth->depth().createOutputQueue(2, false);
    auto& rectified = view == CameraBoardSocket::CAM_B ? depth->rectifiedLeft() : depth->rectifiedRight();
    auto rectifiedQueue = rectified.createOutputQueue(2, false);
    p.start();
    const auto frame = next(*depthQueue);
    const auto reference = next(*rectifiedQueue);
    ASSERT_TRUE(frame && reference);
    p.stop();

    EXPECT_EQ(depth->getResolvedAlgorithm(), algorithm);
    EXPECT_EQ(frame->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(frame->getWidth(), reference->getWidth());
    EXPECT_EQ(frame->getHeight(), reference->getHeight());
    EXPECT_EQ(frame->getInstanceNum(), static_cast<std::uint32_t>(view));
    EXPECT_EQ(frame->getInstanceNum(), reference->getInstanceNum());
    EXPECT_EQ(frame->transformation.getIntrinsicMatrix(), reference->transformation.getIntrinsicMatrix());
    expectPlanes(*frame, calibration, view);
}

INSTANTIATE_TEST_SUITE_P(Backends, DepthNodeEndToEnd,
                         testing::Values(Backend{A::NEURAL, CameraBoardSocket::CAM_B},
                                         Backend{A::GPU_STEREO, CameraBoardSocket::CAM_B},
                                         Backend{A::NEURAL_ASSISTED_STEREO, CameraBoardSocket::CAM_C}),
                         [](const auto& info) { return toString(info.param.algorithm); });

}  // namespace
