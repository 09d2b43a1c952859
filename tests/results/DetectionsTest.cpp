// Detection records: the two box forms, keypoints with their edge rule, spatial conversions.
#include <gtest/gtest.h>

#include "results/ResultsTestSupport.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

using namespace results_test;
using tavk::ImgDetection;
using tavk::KeypointEdge;
using tavk::Point2f;
using tavk::Point3f;
using tavk::RotatedRect;
using tavk::Size2f;

namespace {
// Exercises the value rules of detection records through their setters and getters. A detection
// holds its box in two forms, outer corners and a rotated box, and the tests check how one is
// derived from the other and when that is refused. Keypoints carry edges that index into them, and
// a refused change has to leave the old edges in place. The spatial tests convert records both
// ways and check the defaults. Refusals are compared by message through errorOf, which yields "no
// error" when nothing is thrown.
constexpr const char* ALL_ZERO = "All bounding box values are zero, no bounding box can be built.";
}

// Box getters throw on an untouched detection, while the keypoint getters return empty lists:
// having no keypoints is a normal state, having no box is not.
TEST(DetectionBox, DefaultDetectionHasNoBox) {
    const ImgDetection d;
    EXPECT_EQ(errorOf([&] { d.getBoundingBox(); }), ALL_ZERO);
    EXPECT_EQ(errorOf([&] { d.getCenterX(); }), ALL_ZERO);
    EXPECT_EQ(errorOf([&] { d.getOuterBoundingBox(); }), ALL_ZERO);
    EXPECT_TRUE(d.getKeypoints().empty());
    EXPECT_TRUE(d.getEdges().empty());
    EXPECT_TRUE(d.getKeypoints2f().empty());
}

TEST(DetectionBox, OuterBoxBuildsTheRotatedBox) {
    struct Case {
        std::array<float, 4> corners;
        float cx, cy, w, h;
        bool normalized;
    };
    // The centre is the mean of the corners and the size their distance: (10 + 110) / 2 = 60 and
    // 220 - 20 = 200. Swapped corners give the same centre and a positive size, 0.4 and not -0.4.
    // Values above 1 make the box count as pixels.
    const std::vector<Case> cases{
        {{0.1f, 0.2f, 0.5f, 0.6f}, 0.3f, 0.4f, 0.4f, 0.4f, true},
        {{0.5f, 0.6f, 0.1f, 0.2f}, 0.3f, 0.4f, 0.4f, 0.4f, true},  // reversed corners stay reversed
        {{10, 20, 110, 220}, 60, 120, 100, 200, false},
    };
    for (const auto& c : cases) {
        ImgDetection d;
        d.setOuterBoundingBox(c.corners[0], c.corners[1], c.corners[2], c.corners[3]);
        // Compared exactly, without a tolerance: the corners come back as they were set and are
        // not recomputed from the rotated box.
        EXPECT_EQ(d.getOuterBoundingBox(), c.corners);
        const auto box = d.getBoundingBox();
        EXPECT_NEAR(box.center.x, c.cx, 1e-6);
        EXPECT_NEAR(box.center.y, c.cy, 1e-6);
        EXPECT_NEAR(box.size.width, c.w, 1e-6);
        EXPECT_NEAR(d.getHeight(), c.h, 1e-6);
        EXPECT_EQ(box.angle, 0.0f);
        // The flag says that the choice between normalized and pixel units has been made, so it is
        // true for the pixel case as well.
        EXPECT_TRUE(box.center.hasNormalized);
        EXPECT_EQ(box.center.normalized, c.normalized);
        EXPECT_EQ(box.size.normalized, c.normalized);
    }
}

TEST(DetectionBox, CornersWithoutBoxTestOnlyTheMaxima) {
    ImgDetection d;
    // The negative minimum does not turn the box into a pixel box, and a maximum of exactly 1.0
    // still counts as normalized.
    d.xmin = -0.2f;
    d.xmax = 0.9f;
    d.ymax = 1.0f;
    EXPECT_TRUE(d.getBoundingBox().isNormalized());
    EXPECT_FALSE(d.boundingBox.has_value());  // the getter does not store

    ImgDetection boxOnly;
    boxOnly.boundingBox = RotatedRect({50, 50}, {20, 10}, 0);
    // With only a rotated box stored, the corners are computed from it: 50 - 10 = 40 and 50 + 10 =
    // 60 across, 45 and 55 down.
    EXPECT_EQ(boxOnly.getOuterBoundingBox(), (std::array<float, 4>{40, 45, 60, 55}));
}

TEST(DetectionBox, ImageSizeChangesTheOuterRectOfARotatedNormalizedBox) {
    // Turning a normalized box depends on the image's shape. At 1920 x 1080 this box is 384 x 108
    // pixels; at 45 degrees it reaches (192 + 54) x 0.7071 = 173.9 pixels to each side, so its
    // left edge is near 786 / 1920 = 0.409.
    const RotatedRect box({0.5f, 0.5f, true}, {0.2f, 0.1f, true}, 45.0f);
    ImgDetection plain;
    plain.setBoundingBox(box);
    ImgDetection sized;
    sized.setBoundingBox(box, 1920, 1080);
    EXPECT_NE(plain.getOuterBoundingBox(), sized.getOuterBoundingBox());
    // Direct computation: the corners in pixels, their extent divided by the image size.
    const auto pixels = box.denormalize(1920, 1080).getOuterRect();
    const auto outer = sized.getOuterBoundingBox();
    EXPECT_NEAR(outer[0], pixels[0] / 1920, 1e-6);
    EXPECT_NEAR(outer[3], pixels[3] / 1080, 1e-6);

    ImgDetection failing;
    // Known corners are set first, so that the checks after the failed call can tell old values
    // from new ones.
    failing.setOuterBoundingBox(1, 2, 3, 4);
    EXPECT_EQ(errorOf([&] { failing.setBoundingBox(box, 0, 1080); }),
              "Width and height must be non-zero to denormalize RotatedRect");
    EXPECT_EQ(failing.boundingBox->angle, 45.0f);                                  // the new box is stored
    EXPECT_EQ(failing.getOuterBoundingBox(), (std::array<float, 4>{1, 2, 3, 4}));  // corners kept
}

TEST(DetectionKeypoints, EdgeRule) {
    const std::vector<tavk::Keypoint> three(3);
    struct Case {
        std::vector<KeypointEdge> edges;
        std::string error;
    };
    // Edges are checked in list order, and for each edge the range comes before the self-loop. So
    // {5,5} is out of range, while {1,1} followed by {0,5} reports the self-loop. With three
    // keypoints the valid indices are 0 to 2. Repeated and reversed edges are allowed.
    const std::vector<Case> cases{
        {{{0, 1}, {1, 2}, {2, 0}}, "no error"},         {{{0, 3}}, "Edge index out of range."},
        {{{1, 1}}, "Self-loop edges are not allowed."}, {{{1, 1}, {0, 5}}, "Self-loop edges are not allowed."},
        {{{5, 5}}, "Edge index out of range."},         {{{0, 1}, {1, 0}, {0, 1}}, "no error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { tavk::KeypointsList(three, c.edges); }), c.error);
        ImgDetection d;
        // A valid edge is stored first, so that a refused call can be seen to keep both the
        // keypoints' old edges and not just an empty list.
        d.setKeypoints(three, {{0, 1}});
        const auto error = errorOf([&] { d.setKeypoints(three, c.edges); });
        EXPECT_EQ(error, c.error);
        if (error != "no error") {
            EXPECT_EQ(d.getEdges(), (std::vector<KeypointEdge>{{0, 1}}));  // unchanged
        }
        tavk::KeypointsList list(three, {{0, 2}});
        if (errorOf([&] { list.setEdges(c.edges); }) != "no error") {
            EXPECT_EQ(list.edges, (std::vector<KeypointEdge>{{0, 2}}));  // a failed edit leaves no bad edge
        }
    }
}

TEST(DetectionKeypoints, SettersAndEdges) {
    ImgDetection d;
    // Without keypoints even an empty edge list is refused. Once an empty keypoint list has been
    // set, the empty edge list is accepted, and {0,0} then fails on range because there is no
    // index 0.
    EXPECT_EQ(errorOf([&] { d.setEdges({}); }), "No keypoints set, cannot set edges.");
    d.setKeypoints(std::vector<Point2f>{});
    d.setEdges({});
    EXPECT_EQ(errorOf([&] { d.setEdges({{0, 0}}); }), "Edge index out of range.");

    d.setKeypoints(std::vector<tavk::Keypoint>(2), {{0, 1}});
    // Replacing the keypoints with plain points drops the edge set just before, since it referred
    // to the old points.
    d.setKeypoints(std::vector<Point2f>{{0.5f, 0.25f, true}, {10, 20}});
    EXPECT_TRUE(d.getEdges().empty());
    const auto points = d.getKeypoints2f();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 0.5f);
    // The point went in marked as normalized, but the keypoint keeps only the coordinates, so the
    // flags do not come back.
    EXPECT_FALSE(points[0].hasNormalized);
    EXPECT_FALSE(points[0].normalized);
    EXPECT_EQ(d.getKeypoints()[1].imageCoordinates.y, 20.0f);
    EXPECT_EQ(d.getKeypoints()[1].confidence, 0.0f);
}

TEST(SpatialDetection, DefaultsAndConversions) {
    const tavk::SpatialImgDetection empty;
    EXPECT_EQ(empty.boundingBoxMapping.depthThresholds.lowerThreshold, 100u);
    EXPECT_EQ(empty.boundingBoxMapping.depthThresholds.upperThreshold, 65535u);
    EXPECT_EQ(empty.boundingBoxMapping.calculationAlgorithm, tavk::SpatialLocationCalculatorAlgorithm::MEDIAN);
    EXPECT_EQ(empty.boundingBoxMapping.stepSize, -1);
    EXPECT_EQ(errorOf([&] { empty.getImgDetection(); }), ALL_ZERO);

    tavk::SpatialImgDetection reversed;
    reversed.setOuterBoundingBox(0.5f, 0.6f, 0.1f, 0.2f);
    // The corners are carried over as stored. Rebuilding them from the rotated box would put them
    // in ascending order.
    EXPECT_EQ(reversed.getImgDetection().getOuterBoundingBox(), (std::array<float, 4>{0.5f, 0.6f, 0.1f, 0.2f}));

    ImgDetection plain(RotatedRect({100, 100}, {40, 20}, 0), "cat", 0.8f, 4);
    plain.setKeypoints({tavk::Keypoint{{1, 2, 0}, 0.5f, 1, "a"}, tavk::Keypoint{{3, 4, 0}, 0.5f, 2, "b"}}, {{0, 1}});
    const auto spatial = tavk::createSpatialDetection(plain, {100, 200, 1500});
    EXPECT_EQ(spatial.labelName, "cat");
    EXPECT_EQ(spatial.label, 4u);
    // The corners come from the box of the source: 100 - 20 = 80, 100 - 10 = 90, 100 + 20 = 120
    // and 100 + 10 = 110.
    EXPECT_EQ(spatial.getOuterBoundingBox(), (std::array<float, 4>{80, 90, 120, 110}));
    ASSERT_EQ(spatial.getKeypoints().size(), 2u);
    for (const auto& k : spatial.getKeypoints()) {
        // The image keypoints have no depth of their own, so each takes the spatial point given
        // for the whole detection.
        EXPECT_EQ(k.spatialCoordinates.x, 100.0f);
        EXPECT_EQ(k.spatialCoordinates.z, 1500.0f);
    }
    EXPECT_EQ(spatial.getEdges(), (std::vector<KeypointEdge>{{0, 1}}));

    const auto back = spatial.getImgDetection();
    EXPECT_EQ(back.getKeypoints()[1].labelName, "b");
    EXPECT_EQ(back.getKeypoints()[1].imageCoordinates.x, 3.0f);
    EXPECT_EQ(back.getEdges(), (std::vector<KeypointEdge>{{0, 1}}));
}

TEST(SpatialDetection, KeypointUnits) {
    tavk::SpatialImgDetection d;
    d.setKeypoints(std::vector<Point3f>{{1, 2, 3}});
    EXPECT_EQ(d.keypoints->unit, tavk::LengthUnit::MILLIMETER);
    // Plain 3D points are taken as image coordinates, z included; the spatial coordinates stay at
    // 0 until they are set separately.
    EXPECT_EQ(d.getKeypoints()[0].imageCoordinates.z, 3.0f);
    EXPECT_EQ(d.getKeypointSpatialCoordinates()[0].z, 0.0f);
    d.setKeypoints(tavk::SpatialKeypointsList({}, {}, tavk::LengthUnit::METER));
    EXPECT_EQ(d.keypoints->unit, tavk::LengthUnit::METER);
    EXPECT_EQ(tavk::SpatialKeypointsList().unit, tavk::LengthUnit::MILLIMETER);
}

TEST(SpatialLocationConfig, DefaultsAndValidatingSetters) {
    tavk::SpatialLocationCalculatorConfig c;
    EXPECT_EQ(c.getStepSize(), -1);
    EXPECT_EQ(c.getDepthThresholds(), (std::pair<std::int32_t, std::int32_t>{100, 65535}));
    EXPECT_EQ(c.getCalculationAlgorithm(), tavk::SpatialLocationCalculatorAlgorithm::MEDIAN);
    EXPECT_EQ(c.getKeypointRadius(), 10);
    EXPECT_TRUE(c.getCalculateSpatialKeypoints() && c.getUseSegmentation() && c.getSegmentationPassthrough());
    EXPECT_EQ(c.getBoundingBoxScaleFactor(), 1.0f);

    // The lower limit must be strictly below the upper one, so equal values are refused and 0 with
    // 1 is accepted.
    EXPECT_EQ(errorOf([&] { c.setDepthThresholds(100, 100); }), "Lower threshold must be less than upper threshold");
    c.setDepthThresholds(0, 1);
    c.setDepthThresholds(5, 4294967295u);
    // The setter takes the upper limit as unsigned, but the getter returns signed 32-bit values,
    // so 4294967295 reads back as -1.
    EXPECT_EQ(c.getDepthThresholds().second, -1);
    c.setStepSize(1);
    for (const int bad : {0, -2})
        EXPECT_EQ(errorOf([&] { c.setStepSize(bad); }), "Step size must be -1 (AUTO) or a positive integer.");
    // The refused values 0 and -2 left the earlier step size in place.
    EXPECT_EQ(c.getStepSize(), 1);
    EXPECT_EQ(errorOf([&] { c.setKeypointRadius(0); }), "Keypoint radius must be positive");
    EXPECT_EQ(errorOf([&] { c.setBoundingBoxScaleFactor(0); }), "Scale factor must be larger than 0.");
    c.setBoundingBoxScaleFactor(0.5f);
    EXPECT_EQ(c.getBoundingBoxScaleFactor(), 0.5f);

    tavk::SpatialLocationCalculatorConfigData roi;
    roi.stepSize = 0;  // entries are not validated
    c.addROI(roi);
    // The same region is added twice and both entries are kept: there is no merging of equal ones.
    c.addROI(roi);
    EXPECT_EQ(c.getConfigData().size(), 2u);
    c.setROIs({});
    EXPECT_TRUE(c.getConfigData().empty());
}
