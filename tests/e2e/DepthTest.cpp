// Depth sensors end to end: an emulated device looks at the depth scene (planes at known
// depths, a slanted floor, surfaces with known temperatures) and the application's queues get
// stereo depth, ToF depth and thermal images that are checked against that scene's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "support/DepthSceneTruth.hpp"
#include "support/EmulatedSession.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/scene/DepthScene.hpp"
#include "tavk/pipeline/InputQueue.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/StereoDepthConfig.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"
#include "tavk/pipeline/node/Thermal.hpp"
#include "tavk/pipeline/node/ToF.hpp"

using namespace tavk;
using namespace std::chrono_literals;
namespace scn = tavk::emulator::scene;

namespace {

using Session = test::ProfileSession;

// Waits up to 60 s. On a timeout the failure is recorded and the test goes on, so callers assert
// the pointer before they read from it.
std::shared_ptr<ImgFrame> next(MessageQueue& queue) {
    bool timedOut = false;
    auto frame = queue.get<ImgFrame>(60s, timedOut);
    EXPECT_FALSE(timedOut);
    return frame;
}

// Wraps the frame's bytes and then clones them, so the result stays valid after the frame is
// released. The cast is there because the cv::Mat constructor takes a non-const pointer; nothing
// is written through it. The type must match the frame's pixel size, and no row stride is passed,
// so rows have to be packed.
cv::Mat matOf(const ImgFrame& frame, int type) {
    return cv::Mat(static_cast<int>(frame.getHeight()), static_cast<int>(frame.getWidth()), type,
                   const_cast<std::uint8_t*>(frame.getData().data()))
        .clone();
}

using test::truthCamera;

// Takes the values by copy because nth_element reorders them. For an even count it returns the
// upper of the two middle values: {1, 2, 3, 4} gives 3. An empty list gives NaN, which fails a
// later EXPECT_NEAR, so a surface without one measured pixel cannot pass.
double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Per surface, away from its edges: the median of `measured` (metres or degrees, 0 = no
// value) against the median truth, with the share of pixels that had a value.
struct SurfaceResult {
    std::string name;
    double measured = 0, truth = 0, coverage = 0;
};
// All three images must have the same size; the two value images must hold doubles, and `surfaces`
// the index of the scene's surface seen by each pixel. The results keep the scene's order but
// leave out small surfaces, so a result is identified by its name and not by its position.
std::vector<SurfaceResult> compareSurfaces(const cv::Mat& measured, const cv::Mat& truth, const cv::Mat& surfaces,
                                           int margin, std::size_t minPixels) {
    const auto& scene = scn::DepthScene::standard();
    std::vector<SurfaceResult> results;
    for (std::size_t i = 0; i < scene.surfaces().size(); ++i) {
        cv::Mat mask = surfaces == static_cast<int>(i);
        // A pixel stays if the whole square around it belongs to the same surface. A margin of 6
        // gives a square of 13 x 13, which takes six pixels off along each edge to another
        // surface, where depth mixes foreground and background.
        cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)));
        std::vector<double> got, want;
        std::size_t total = 0;
        for (int v = 0; v < mask.rows; ++v) {
            for (int u = 0; u < mask.cols; ++u) {
                if (!mask.at<std::uint8_t>(v, u)) continue;
                ++total;
                const double value = measured.at<double>(v, u);
                // The truth is collected for each pixel of the surface, the measurement just where
                // there is one. Holes therefore lower the coverage but do not pull the measured
                // median towards zero.
                want.push_back(truth.at<double>(v, u));
                if (value != 0) got.push_back(value);
            }
        }
        // Surfaces that are out of view or too small for a steady median are skipped without a
        // failure. Callers have to check the number of results, or a loop over an empty list would
        // pass.
        if (total < minPixels) continue;
        results.push_back({scene.surfaces()[i].name, median(got), median(want), static_cast<double>(got.size()) / total});
    }
    return results;
}

TEST(DepthEndToEnd, StereoDepthMatchesTheScenePerPlaneAndRectifiesRowAligned) {
    Session session("qrnc4-stereo");
    Pipeline p(session.device);
    auto stereo = p.create<node::StereoDepth>()->build(true, node::StereoDepth::PresetMode::DEFAULT, {640, 400}, 10.0f);
    auto depthQueue = stereo->depth.createOutputQueue(2, false);
    auto leftQueue = stereo->rectifiedLeft.createOutputQueue(2, false);
    auto rightQueue = stereo->rectifiedRight.createOutputQueue(2, false);
    // The calibration is read from the device, so the truth below is built from the same numbers
    // that the device's own rectification has at hand.
    const auto calibration = session.device->readCalibration();
    p.start();
    const auto depth = next(*depthQueue);
    const auto left = next(*leftQueue);
    const auto right = next(*rightQueue);
    ASSERT_TRUE(depth && left && right);
    p.stop();

    EXPECT_EQ(depth->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(depth->getWidth(), 640u);
    EXPECT_EQ(depth->getHeight(), 400u);
    EXPECT_EQ(depth->getInstanceNum(), static_cast<std::uint32_t>(CameraBoardSocket::CAM_C));

    // Truth through the rectified right view: the right camera turned by its rectification.
    cv::Matx33d r2;
    {
        // Builds the 3 x 3 camera matrix for the 640 x 400 picture; the last row is the fixed 0,
        // 0, 1 of a pinhole camera.
        const auto k = [&](CameraBoardSocket s) {
            const auto m = calibration.getCameraIntrinsics(s, 640, 400);
            return cv::Matx33d(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], 0, 0, 1);
        };
        // The left three columns of the matrix are the rotation from the left to the right camera,
        // the fourth is the translation. The unit of the translation does not matter here: the
        // rectifying rotations depend on its direction and not on its length.
        const auto e = calibration.getCameraExtrinsics(CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C, false);
        cv::Matx33d rotation;
        cv::Vec3d translation;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rotation(i, j) = e[i][j];
            translation[i] = e[i][3];
        }
        cv::Mat r1, r2m, p1, p2, q;
        // Both cameras are passed without distortion. Of all the outputs just the rotation of the
        // second camera, the right one, is used afterwards.
        cv::stereoRectify(k(CameraBoardSocket::CAM_B), cv::noArray(), k(CameraBoardSocket::CAM_C), cv::noArray(),
                          cv::Size(640, 400), rotation, translation, r1, r2m, p1, p2, q, cv::CALIB_ZERO_DISPARITY, 0);
        r2 = cv::Matx33d(r2m);
    }
    cv::Mat surfaces;
    cv::Mat truth;
    // One call gives both images: the return value is the depth per pixel, and the argument
    // receives the surface indices. Since they come from the same camera they line up pixel by
    // pixel.
    scn::DepthScene::standard().depthMap(truthCamera(depth->transformation, calibration, CameraBoardSocket::CAM_C, r2), &surfaces)
        .convertTo(truth, CV_64F);
    cv::Mat measured;
    // The device sends whole millimetres and the scene is in metres, so 2500 becomes 2.5. A zero
    // stays zero and keeps its meaning of no value.
    matOf(*depth, CV_16U).convertTo(measured, CV_64F, 1.0 / 1000.0);
    const auto results = compareSurfaces(measured, truth, surfaces, 6, 2000);
    ASSERT_GE(results.size(), 4u) << "near, mid, floor and wall in view";
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        // The tolerance grows with distance: 2% is 2 cm at 1 m and 6 cm at 3 m.
        EXPECT_NEAR(r.measured, r.truth, 0.02 * r.truth);
        EXPECT_GT(r.coverage, 0.5);
    }

    // Row alignment: features matched between the rectified images lie on the same row.
    auto orb = cv::ORB::create(1500);
    std::vector<cv::KeyPoint> kl, kr;
    cv::Mat dl, dr;
    orb->detectAndCompute(matOf(*left, CV_8UC1), cv::noArray(), kl, dl);
    orb->detectAndCompute(matOf(*right, CV_8UC1), cv::noArray(), kr, dr);
    std::vector<cv::DMatch> matches;
    // Cross-checking keeps a match just when each feature is the other's best partner, which
    // removes many false pairs before the filter below.
    cv::BFMatcher(cv::NORM_HAMMING, true).match(dl, dr, matches);
    std::vector<double> rows;
    for (const auto& m : matches) {
        const auto& a = kl[static_cast<std::size_t>(m.queryIdx)].pt;
        const auto& b = kr[static_cast<std::size_t>(m.trainIdx)].pt;
        const double disparity = a.x - b.x;
        // A point appears further left in the right picture, so a true match has a positive
        // disparity. Together with the bounds on the descriptor distance and on the shift this
        // drops wrong matches without looking at the rows, which would hide the very error being
        // measured.
        if (m.distance < 40 && disparity > 0 && disparity < 200) rows.push_back(std::abs(a.y - b.y));
    }
    ASSERT_GE(rows.size(), 50u);
    std::sort(rows.begin(), rows.end());
    // With 50 sorted differences this reads index 45, the 90th percentile. The remaining matches
    // may be wrong pairs that got through the filter, so their size is not checked.
    EXPECT_LE(rows[rows.size() * 9 / 10], 1.0) << "90% of the matches within a pixel in y";
}

// Copies the payload into a vector, so that two frames are compared by content and the bytes
// remain usable on their own.
std::vector<std::uint8_t> bytesOf(const ImgFrame& frame) {
    const auto data = frame.getData();
    return {data.begin(), data.end()};
}

// A still scene gives the same pair again and again: the device computes its result once and
// serves it with every later pair, each frame with its own numbers; a new configuration is
// computed afresh and served in turn.
TEST(DepthEndToEnd, StereoDepthServesARepeatedPairsResultUntilItsConfigurationChanges) {
    Session session("qrnc4-stereo");
    Pipeline p(session.device);
    auto stereo = p.create<node::StereoDepth>()->build(true, node::StereoDepth::PresetMode::DEFAULT, {640, 400}, 30.0f);
    auto depthQueue = stereo->depth.createOutputQueue(8, true);
    auto disparityQueue = stereo->disparity.createOutputQueue(8, false);  // not read while the unit changes
    auto configQueue = stereo->inputConfig.createInputQueue();
    p.start();
    std::vector<std::shared_ptr<ImgFrame>> depth, disparity;
    for (int i = 0; i < 3; ++i) {
        depth.push_back(next(*depthQueue));
        disparity.push_back(next(*disparityQueue));
        ASSERT_TRUE(depth.back() && disparity.back());
    }
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytesOf(*depth[i]), bytesOf(*depth[0]));
        EXPECT_EQ(bytesOf(*disparity[i]), bytesOf(*disparity[0]));
        EXPECT_GT(depth[i]->getSequenceNum(), depth[i - 1]->getSequenceNum());
        EXPECT_GT(depth[i]->getTimestampDevice(), depth[i - 1]->getTimestampDevice());
        // Holds when both queues deliver their first three frames without a gap, which is why this
        // part reads them in step. Equal numbers show that depth and disparity of one round belong
        // to the same pair.
        EXPECT_EQ(disparity[i]->getSequenceNum(), depth[i]->getSequenceNum());
    }
    const auto millimetres = bytesOf(*depth[0]);
    // Three empty images would also be equal to each other, so at least one byte has to differ
    // from zero for the comparisons above to mean anything.
    ASSERT_TRUE(std::any_of(millimetres.begin(), millimetres.end(), [](std::uint8_t b) { return b != 0; }));

    // Starts from a copy of the initial configuration so that the unit is the one thing that
    // changes.
    auto centimetres = std::make_shared<StereoDepthConfig>(*stereo->initialConfig);
    centimetres->setDepthUnit(LengthUnit::CENTIMETER);
    configQueue->send(centimetres);
    std::shared_ptr<ImgFrame> changed;
    for (int i = 0; i < 100 && !changed; ++i) {
        auto frame = next(*depthQueue);
        ASSERT_TRUE(frame);
        // Frames computed before the new configuration may still be queued, so the first one whose
        // bytes differ is taken as the changed result. The limit of 100 frames ends the search if
        // the change never arrives.
        if (bytesOf(*frame) != millimetres) changed = frame;
    }
    ASSERT_TRUE(changed) << "no depth frame in the new unit";
    const auto later = next(*depthQueue);
    ASSERT_TRUE(later);
    p.stop();
    // The frame after the changed one must be identical to it, so the new result is repeated just
    // as the old one was.
    EXPECT_EQ(bytesOf(*later), bytesOf(*changed));
    const cv::Mat mm = matOf(*depth[0], CV_16U), cm = matOf(*changed, CV_16U);
    int compared = 0;
    for (int v = 0; v < mm.rows; ++v) {
        for (int u = 0; u < mm.cols; ++u) {
            const int a = mm.at<std::uint16_t>(v, u), b = cm.at<std::uint16_t>(v, u);
            // Zero means no value in either unit, so such a pixel has nothing to compare.
            if (a == 0 || b == 0) continue;
            ++compared;
            // Rounding to the nearest centimetre is off by at most 5 mm: 1234 mm becomes 123 cm, a
            // difference of 4, and 1235 mm becomes 124 cm, a difference of 5. Plain truncation
            // would fail, as 1236 mm would then be 6 off.
            EXPECT_LE(std::abs(b * 10 - a), 5) << u << "," << v;
            // The first bad pixel ends the test; otherwise a wrong unit could report a failure for
            // each of 256000 pixels.
            if (std::abs(b * 10 - a) > 5) return;
        }
    }
    // Guards against passing because nearly every pixel was skipped as empty.
    EXPECT_GT(compared, 1000);
}

TEST(DepthEndToEnd, ToFDepthMatchesTheSceneWithinOnePercent) {
    Session session("qrnc4-tof");
    Pipeline p(session.device);
    // AUTO leaves the choice of socket to the node; the instance number checked below shows that
    // it found CAM_A.
    auto tof = p.create<node::ToF>()->build(CameraBoardSocket::AUTO, ToFConfig::Profile::BALANCED, 10.0f);
    auto depthQueue = tof->depth.createOutputQueue(2, false);
    auto amplitudeQueue = tof->amplitude.createOutputQueue(2, false);
    const auto calibration = session.device->readCalibration();
    p.start();
    const auto depth = next(*depthQueue);
    const auto amplitude = next(*amplitudeQueue);
    ASSERT_TRUE(depth && amplitude);
    p.stop();
    EXPECT_EQ(depth->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(depth->getInstanceNum(), static_cast<std::uint32_t>(CameraBoardSocket::CAM_A));
    EXPECT_EQ(std::make_pair(depth->getWidth(), depth->getHeight()), std::make_pair(640u, 480u));

    cv::Mat surfaces, truth, measured;
    // No rectifying rotation is passed here, unlike for stereo: the ToF picture is compared in the
    // view of its own camera.
    scn::DepthScene::standard().depthMap(truthCamera(depth->transformation, calibration, CameraBoardSocket::CAM_A), &surfaces)
        .convertTo(truth, CV_64F);
    matOf(*depth, CV_16U).convertTo(measured, CV_64F, 1.0 / 1000.0);
    const auto results = compareSurfaces(measured, truth, surfaces, 2, 1000);
    ASSERT_GE(results.size(), 4u);
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        // Tighter than for stereo in both respects: 1% is 2 cm at 2 m, and at least 95% of a
        // surface's pixels need a value.
        EXPECT_NEAR(r.measured, r.truth, 0.01 * r.truth);
        EXPECT_GT(r.coverage, 0.95);
    }
}

TEST(DepthEndToEnd, Qrnc2ToFSendsRawAndFilteredDepth) {
    auto cameras = nlohmann::json::parse(emulator::DeviceProfile::load("qrnc2-stereo").firmwareJson).at("cameras");
    // Puts a ToF sensor in place of the profile's first camera and leaves the others as they are.
    // The changed list is handed to the session, which starts the device with it.
    cameras[0] = {{"socket", 0}, {"sensorName", "TOF33D"}, {"width", 640}, {"height", 480}, {"supportedTypes", {2}}};
    Session session("qrnc2-stereo", cameras);
    Pipeline p(session.device);
    auto tof = p.create<node::ToF>()->build(CameraBoardSocket::AUTO, ToFConfig::Profile::BALANCED, 10.0f);
    auto raw = tof->rawDepth.createOutputQueue(2, false);
    auto filtered = tof->depth.createOutputQueue(2, false);
    const auto calibration = session.device->readCalibration();
    p.start();
    const auto a = next(*raw);
    const auto b = next(*filtered);
    ASSERT_TRUE(a && b);
    p.stop();
    // This test looks at formats and sizes and not at the depth values, so it shows that both
    // outputs deliver but not that filtering improves them.
    EXPECT_EQ(a->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(b->getType(), ImgFrame::Type::RAW16);
    EXPECT_EQ(a->getWidth(), b->getWidth());
}

TEST(DepthEndToEnd, ThermalReadsTheSurfacesTemperatures) {
    Session session("qrnc4-tof");
    Pipeline p(session.device);
    auto thermal = p.create<node::Thermal>()->build(CameraBoardSocket::AUTO, 10.0f);
    auto temperatureQueue = thermal->temperature.createOutputQueue(2, false);
    auto colorQueue = thermal->color.createOutputQueue(2, false);
    const auto calibration = session.device->readCalibration();
    p.start();
    const auto temperature = next(*temperatureQueue);
    const auto color = next(*colorQueue);
    ASSERT_TRUE(temperature && color);
    p.stop();
    EXPECT_EQ(temperature->getType(), ImgFrame::Type::GRAYF16);
    EXPECT_EQ(temperature->getInstanceNum(), static_cast<std::uint32_t>(CameraBoardSocket::CAM_E));
    EXPECT_EQ(color->getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(color->getWidth(), temperature->getWidth());

    cv::Mat surfaces;
    const auto camera = truthCamera(temperature->transformation, calibration, CameraBoardSocket::CAM_E);
    // Called for the surface indices alone, so the returned depth is dropped. The temperatures
    // below use the same camera, which makes both images line up.
    scn::DepthScene::standard().depthMap(camera, &surfaces);
    cv::Mat truth;
    scn::DepthScene::standard().temperatureMap(camera).convertTo(truth, CV_64F);
    cv::Mat measured;
    // The device sends half-precision floats that already hold degrees, so they are widened
    // without a scale. The comparison reads 0 as no value, which means that a surface at exactly 0
    // degrees could not be measured this way.
    matOf(*temperature, CV_16FC1).convertTo(measured, CV_64F);
    const auto results = compareSurfaces(measured, truth, surfaces, 1, 100);
    ASSERT_GE(results.size(), 3u);
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        // An absolute bound of half a degree, since a share of the value has no sense on a scale
        // whose zero is arbitrary.
        EXPECT_NEAR(r.measured, r.truth, 0.5);
    }
}

}  // namespace
