// Moving results between images: remapping through transformation chains and projecting with a
// depth between two calibrated cameras, each checked against the mapping computed directly.
#include <gtest/gtest.h>

#include <cmath>

#include "results/ResultsTestSupport.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

using namespace results_test;
using tavk::CameraBoardSocket;
using tavk::ImgTransformation;
using tavk::LengthUnit;
using tavk::Point2f;
using tavk::Point3f;
using tavk::RotatedRect;

namespace {

// Pinhole matrices: focal length on the diagonal, image centre in the last column. projectAtoB()
// repeats these numbers as literals, so a change here has to be made there too.
const ImgTransformation::Matrix3 K_A{{{1000, 0, 960}, {0, 1000, 540}, {0, 0, 1}}};
const ImgTransformation::Matrix3 K_B{{{800, 0, 640}, {0, 800, 400}, {0, 0, 1}}};
const std::vector<std::vector<float>> IDENTITY{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr float BASELINE_CM = 7.5f;  // camera B sits 7.5 cm along x from camera A

// Both cameras describe their pose relative to CAM_A of the same device id and without rotation,
// so camera A is the origin and camera B differs by its translation alone.
tavk::Extrinsics toCamA(Point3f translation) {
    tavk::Extrinsics e(IDENTITY, translation, CameraBoardSocket::CAM_A, LengthUnit::CENTIMETER);
    e.toDeviceId = "dev";
    return e;
}

ImgTransformation cameraA() {
    return ImgTransformation(1920, 1080, K_A, tavk::CameraModel::Perspective, {}, toCamA({0, 0, 0}));
}

ImgTransformation cameraB() {
    return ImgTransformation(1280, 800, K_B, tavk::CameraModel::Perspective, {}, toCamA({BASELINE_CM, 0, 0}));
}

/// A pixel of camera A at a depth (mm), seen by camera B: lift with K_A, move by the baseline,
/// project with K_B.
Point2f projectAtoB(float u, float v, float depthMm) {
    // The baseline is converted to the millimetres of the depth, 7.5 cm to 75 mm. Pixel (900, 500)
    // at 2000 mm lifts to (-120, -80), moves to (-195, -80) and lands at (562, 368).
    const float x = (u - 960) / 1000 * depthMm - BASELINE_CM * 10;
    const float y = (v - 540) / 1000 * depthMm;
    return {800 * x / depthMm + 640, 800 * y / depthMm + 400};
}

/// The chain: crop (100, 50, 800 × 600) then scale by 1/2.
ImgTransformation croppedAndScaled() {
    auto t = cameraA();
    // The order matters: the crop is given in source pixels, and the scale then halves its 800 ×
    // 600 result to 400 × 300.
    t.addCrop(100, 50, 800, 600).addScale(0.5f, 0.5f);
    return t;
}

// The same chain by hand, offset first and then scale: (300, 250) becomes (100, 100).
Point2f throughChain(float u, float v) {
    return {(u - 100) * 0.5f, (v - 50) * 0.5f};
}

}  // namespace

TEST(ResultTransforms, DetectionsFollowACropAndScaleChain) {
    tavk::ImgDetections message;
    tavk::ImgDetection d;
    d.setOuterBoundingBox(300, 250, 500, 450);
    d.setKeypoints(std::vector<Point2f>{{320, 260}, {480, 440}});
    d.setEdges({{0, 1}});
    message.detections = {d};
    message.setTransformation(cameraA());
    const auto before = metadataOf(message);

    const auto moved = message.transformTo(croppedAndScaled());
    EXPECT_EQ(metadataOf(message), before);  // the source message is unchanged
    ASSERT_TRUE(moved->getTransformation().has_value());
    EXPECT_EQ(moved->getTransformation()->getSize(), (std::pair<std::uint64_t, std::uint64_t>{400, 300}));

    const auto& out = moved->detections[0];
    const auto topLeft = throughChain(300, 250);
    const auto bottomRight = throughChain(500, 450);
    const auto outer = out.getOuterBoundingBox();
    EXPECT_NEAR(outer[0], topLeft.x, 1e-3);
    EXPECT_NEAR(outer[1], topLeft.y, 1e-3);
    EXPECT_NEAR(outer[2], bottomRight.x, 1e-3);
    EXPECT_NEAR(outer[3], bottomRight.y, 1e-3);
    const auto k = out.getKeypoints();
    // Keypoint (480, 440) goes to (190, 195). The edge refers to keypoints by index, so it still
    // holds as long as their order is kept.
    EXPECT_NEAR(k[1].imageCoordinates.x, throughChain(480, 440).x, 1e-3);
    EXPECT_NEAR(k[1].imageCoordinates.y, throughChain(480, 440).y, 1e-3);
    EXPECT_EQ(out.getEdges(), (std::vector<tavk::KeypointEdge>{{0, 1}}));

    // Equal source and target: the box comes back unchanged up to rounding.
    const auto same = message.transformTo(cameraA());
    const auto sameOuter = same->detections[0].getOuterBoundingBox();
    EXPECT_NEAR(sameOuter[0], 300, 1e-3);
    EXPECT_NEAR(sameOuter[3], 450, 1e-3);
}

// Box corners between 0 and 1 are fractions of the image. Pure scaling leaves them as they are:
// 0.25 of 1920 is 480 pixels, which becomes 240 of 960, again 0.25.
TEST(ResultTransforms, NormalizedBoxStaysNormalized) {
    tavk::ImgDetections message;
    tavk::ImgDetection d;
    d.setOuterBoundingBox(0.25f, 0.25f, 0.5f, 0.5f);
    message.detections = {d};
    auto source = cameraA();
    message.setTransformation(source);
    auto target = cameraA();
    target.addScale(0.5f, 0.5f);
    const auto outer = message.transformTo(target)->detections[0].getOuterBoundingBox();
    EXPECT_NEAR(outer[0], 0.25f, 1e-5);
    EXPECT_NEAR(outer[2], 0.5f, 1e-5);
}

TEST(ResultTransforms, SpatialDetectionsProjectWithTheirDepth) {
    tavk::SpatialImgDetections message;
    tavk::SpatialImgDetection d;
    d.setOuterBoundingBox(900, 500, 1100, 620);
    d.spatialCoordinates = {100, -50, 2000};  // millimetres
    // Keypoint 0 has its own depth, keypoint 1 none (z = -1): it moves with the object's depth.
    tavk::SpatialKeypoint own;
    // Its own depth of 1000 mm sends this keypoint to x = 572. The object's 2000 mm would give
    // 602, so the check below can tell which depth was used.
    own.imageCoordinates = {950, 520, 0};
    own.spatialCoordinates = {0, 0, 1000};
    tavk::SpatialKeypoint none;
    none.imageCoordinates = {1050, 600, 0};
    none.spatialCoordinates = {5, 6, -1};
    d.setKeypoints(std::vector<tavk::SpatialKeypoint>{own, none});
    message.detections = {d};
    message.setTransformation(cameraA());

    const auto moved = message.transformTo(cameraB());
    const auto& out = moved->detections[0];
    // At the object's depth of 2000 mm the corners land at (562, 368) and (722, 464). The box is
    // 160 wide instead of 200 because of the focal lengths, 800 against 1000.
    const auto topLeft = projectAtoB(900, 500, 2000);
    const auto bottomRight = projectAtoB(1100, 620, 2000);
    const auto outer = out.getOuterBoundingBox();
    EXPECT_NEAR(outer[0], topLeft.x, 0.05);
    EXPECT_NEAR(outer[1], topLeft.y, 0.05);
    EXPECT_NEAR(outer[2], bottomRight.x, 0.05);
    EXPECT_NEAR(outer[3], bottomRight.y, 0.05);
    // The position itself moves into camera B's frame: x goes from 100 to 25, and z stays because
    // the cameras are offset along x alone.
    EXPECT_NEAR(out.spatialCoordinates.x, 100 - BASELINE_CM * 10, 1e-3);
    EXPECT_NEAR(out.spatialCoordinates.z, 2000, 1e-3);

    const auto k = out.getKeypoints();
    EXPECT_NEAR(k[0].imageCoordinates.x, projectAtoB(950, 520, 1000).x, 0.05);
    EXPECT_NEAR(k[0].spatialCoordinates.x, -BASELINE_CM * 10, 1e-3);
    EXPECT_NEAR(k[1].imageCoordinates.x, projectAtoB(1050, 600, 2000).x, 0.05);
    EXPECT_EQ(k[1].spatialCoordinates.z, -1.0f);  // keeps its own (invalid) spatial value
    EXPECT_EQ(k[1].spatialCoordinates.x, 5.0f);
}

TEST(ResultTransforms, SpatialUnitsAndZeroDepth) {
    // The message in metres: z = 1.5 projects at 1500 mm, exactly like 1500 in millimetres.
    auto inUnit = [](LengthUnit unit, float z) {
        tavk::SpatialImgDetections message;
        tavk::SpatialImgDetection d;
        d.setOuterBoundingBox(900, 500, 1100, 620);
        d.spatialCoordinates = {0, 0, z};
        message.detections = {d};
        message.unit = unit;
        message.setTransformation(cameraA());
        return message.transformTo(cameraB())->detections[0];
    };
    const auto metres = inUnit(LengthUnit::METER, 1.5f);
    const auto millimetres = inUnit(LengthUnit::MILLIMETER, 1500);
    EXPECT_NEAR(metres.getOuterBoundingBox()[0], millimetres.getOuterBoundingBox()[0], 1e-3);
    // At 1500 mm the left edge lands at 552. The position comes back in the message's own unit, so
    // the 75 mm baseline reads as -0.075 m.
    EXPECT_NEAR(metres.getOuterBoundingBox()[0], projectAtoB(900, 500, 1500).x, 0.05);
    EXPECT_NEAR(metres.spatialCoordinates.x, -BASELINE_CM / 100, 1e-5);

    // z = 0: the box is remapped without depth and the position stays.
    const auto flat = inUnit(LengthUnit::MILLIMETER, 0);
    // The expected value comes from the depth-free remap of the same box, written as centre (1000,
    // 560) and size 200 × 120.
    const auto remapped = cameraA().remapRectTo(cameraB(), RotatedRect({1000, 560}, {200, 120}, 0));
    EXPECT_NEAR(flat.getCenterX(), remapped.center.x, 1e-2);
    EXPECT_EQ(flat.spatialCoordinates.z, 0.0f);
}

TEST(ResultTransforms, TrackletsMoveRegionVelocityAndDetection) {
    tavk::Tracklets message;
    tavk::Tracklet t;
    // The last argument, false, states that the numbers are pixels. The result has to carry that
    // statement too, so both hasNormalized and normalized are checked below.
    t.roi = tavk::Rect(900, 500, 200, 120, false);  // marked pixel
    t.srcImgDetection.setOuterBoundingBox(900, 500, 1100, 620);
    t.spatialCoordinates = {0, 0, 1.5f};
    t.velocity = Point3f{1, 2, 3};
    message.tracklets = {t};
    message.unit = LengthUnit::METER;
    message.setTransformation(cameraA());

    const auto moved = message.transformTo(cameraB());
    const auto& out = moved->tracklets[0];
    const auto topLeft = projectAtoB(900, 500, 1500);
    const auto bottomRight = projectAtoB(1100, 620, 1500);
    EXPECT_NEAR(out.roi.x, topLeft.x, 0.05);
    // The corners at 1500 mm land at x = 552 and 712, so a width of 200 becomes 160.
    EXPECT_NEAR(out.roi.width, bottomRight.x - topLeft.x, 0.05);
    EXPECT_TRUE(out.roi.hasNormalized);
    EXPECT_FALSE(out.roi.normalized);
    EXPECT_NEAR(out.srcImgDetection.getOuterBoundingBox()[0], topLeft.x, 0.05);
    EXPECT_NEAR(out.velocity->y, 2.0f, 1e-6);  // no rotation between the cameras
    EXPECT_NEAR(out.spatialCoordinates.x, -BASELINE_CM / 100, 1e-5);
}

TEST(ResultTransforms, PointResultsFollowTheChain) {
    tavk::AprilTags tags;
    tavk::AprilTag tag;
    tag.topLeft = {300, 250};
    tag.bottomRight = {500, 450};
    tags.aprilTags = {tag};
    tags.setTransformation(cameraA());
    const auto movedTags = tags.transformTo(croppedAndScaled());
    EXPECT_NEAR(movedTags->aprilTags[0].bottomRight.x, throughChain(500, 450).x, 1e-3);

    tavk::beta::Lines lines;
    // The two ends use different forms, the start normalized and the end in pixels. The flag
    // belongs to the point, so each end is mapped in its own form.
    lines.lines = {tavk::beta::Line{{0.5f, 0.5f, true}, {300, 250}, 0.9f}};
    lines.setTransformation(cameraA());
    const auto movedLines = lines.transformTo(croppedAndScaled());
    EXPECT_NEAR(movedLines->lines[0].endPoint.x, throughChain(300, 250).x, 1e-3);
    EXPECT_TRUE(movedLines->lines[0].startPoint.normalized);
    EXPECT_EQ(movedLines->lines[0].confidence, 0.9f);

    tavk::beta::Keypoints keypoints;
    // The third coordinate, 7, takes no part in the 2D mapping and is handed through, while y goes
    // from 440 to 195.
    keypoints.setKeypoints({tavk::Keypoint{{480, 440, 7}, 0.5f, 1, "a"}});
    keypoints.setTransformation(cameraA());
    const auto movedKeypoints = keypoints.transformTo(croppedAndScaled());
    EXPECT_NEAR(movedKeypoints->getKeypoints()[0].imageCoordinates.y, throughChain(480, 440).y, 1e-3);
    EXPECT_EQ(movedKeypoints->getKeypoints()[0].imageCoordinates.z, 7.0f);
}
