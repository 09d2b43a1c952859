// The RGBD node end to end on an emulated QRNC2 looking at the depth scene: its autocreated
// camera and stereo depth deliver a coloured cloud whose points lie on the scene's panels as the
// scene describes them in the colour camera's view, each coloured by its pixel.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "depth/DepthDevices.hpp"
#include "support/DepthSceneTruth.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/node/RGBD.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;

// Runs a live pipeline for two rounds and checks its output in three stages: the cloud and the
// RGBD pair agree in sequence number and size, every point has its pixel's colour, and points on
// two panels match positions worked out from the scene. The expected depth and texture are
// rendered anew for each colour frame, from its transformation and the device calibration.
// Position and shade are judged by medians, so stray stereo matches do not fail the test.
template <class T>
std::shared_ptr<T> next(MessageQueue& q) {
    bool timedOut = false;
    auto m = q.get<T>(60s, timedOut);
    EXPECT_FALSE(timedOut);
    return m;
}

// Takes a copy because nth_element reorders it. An even count yields the upper middle value: {1,
// 2, 3, 4} gives 3. Empty input gives NaN, which fails any EXPECT_LT instead of passing as zero
// error.
double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

TEST(RGBDEndToEnd, ColouredCloudOfTheScene) {
    test::DepthDeviceSpec spec;
    spec.profile = "qrnc2-stereo";
    test::DepthDevice d(spec);
    const auto calibration = d.device->readCalibration();
    Pipeline p(d.device);
    auto rgbd = p.create<node::RGBD>();
    rgbd->build(true, node::StereoDepth::PresetMode::DEFAULT, {320, 240}, 5.0f);
    rgbd->setDepthUnit(LengthUnit::MILLIMETER);  // points in metres
    auto clouds = rgbd->pcl.createOutputQueue(4, false);
    auto pairs = rgbd->rgbd.createOutputQueue(4, false);
    p.start();
    const auto& scene = emulator::scene::DepthScene::standard();
    for (int n = 0; n < 2; ++n) {
        auto cloud = next<PointCloudData>(*clouds);
        auto pair = next<RGBDData>(*pairs);
        ASSERT_TRUE(cloud && pair);
        // The messages come from separate queues; equal numbers show that they stem from the same
        // group before pixels are compared.
        ASSERT_EQ(cloud->getSequenceNum(), pair->getSequenceNum());
        const auto colour = std::get<std::shared_ptr<ImgFrame>>(*pair->getRGBFrame());
        ASSERT_EQ(colour->getType(), ImgFrame::Type::RGB888i);
        const int w = static_cast<int>(colour->getWidth()), h = static_cast<int>(colour->getHeight());
        ASSERT_EQ(cloud->getWidth(), colour->getWidth());
        ASSERT_EQ(cloud->getHeight(), colour->getHeight());
        const auto points = cloud->getPointsRGB();
        ASSERT_EQ(points.size(), std::size_t(w) * h);

        // Each point wears its pixel's colour.
        const auto* rgb = colour->getData().data();
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(points[i].r, rgb[3 * i]) << i;
            ASSERT_EQ(points[i].g, rgb[3 * i + 1]) << i;
            ASSERT_EQ(points[i].b, rgb[3 * i + 2]) << i;
            ASSERT_EQ(points[i].a, 255);
        }

        // Points on the facing panels lie where the scene puts them, as the colour camera sees it.
        cv::Mat surfaces;
        const auto camera = test::truthCamera(colour->transformation, calibration, CameraBoardSocket::CAM_A);
        const cv::Mat truth = scene.depthMap(camera, &surfaces);
        const cv::Mat grey = scene.render(camera);
        const auto& k = camera.cameraMatrix;
        for (const auto* name : {"near", "mid"}) {
            cv::Mat mask = surfaces == scene.surfaceIndex(name);
            // Drops pixels within four of a panel's edge, where stereo mixes the panel with what
            // lies behind it.
            cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
            std::vector<double> errors, shade;
            double distance = 0;
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u) {
                    if (!mask.at<std::uint8_t>(v, u)) continue;
                    const auto& p = points[std::size_t(v) * w + u];
                    // Skips points without depth, which sit at the origin; the negated test skips
                    // NaN too.
                    if (!(p.z > 0)) continue;
                    const double z = truth.at<float>(v, u);
                    // Pinhole back-projection: a pixel 100 columns right of the centre, with focal
                    // length 200 and z = 2, gives x = 1.
                    const cv::Vec3d want((u - k(0, 2)) / k(0, 0) * z, (v - k(1, 2)) / k(1, 1) * z, z);
                    errors.push_back(cv::norm(cv::Vec3d(p.x, p.y, p.z) - want));
                    // The last pixel used sets the distance for the relative limit below: 2 m
                    // allows a median error of 4 cm.
                    distance = cv::norm(want);
                    shade.push_back(std::abs(double(p.g) - grey.at<std::uint8_t>(v, u)));
                }
            ASSERT_GT(errors.size(), 100u) << name;
            EXPECT_LT(median(errors), 0.02 * distance) << name;
            EXPECT_LT(median(shade), 3.0) << name << ": the panel's texture as the scene renders it";
        }
    }
    p.stop();
}

}  // namespace
