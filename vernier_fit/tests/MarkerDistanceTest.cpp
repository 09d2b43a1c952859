// Distance from marker size: the analytic ring example, rendered ArUco and ring markers
// against their placement and against cv::solvePnP with the true intrinsics, the conic fit
// against cv::fitEllipseDirect, and every input that gives no value.
#include <gtest/gtest.h>

#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "MarkerTestSupport.hpp"
#include "markers/MarkerDistance.hpp"
#include "markers/RingEllipse.hpp"

namespace vrnf {
namespace {

using namespace test;

/// The detection with every point mapped to normalised camera coordinates.
MarkerDetection normalised(const MarkerDetection& detection, const cv::Matx33d& k) {
    // undistortPoints without distortion or a new camera matrix yields ((u - cx) / fx, (v - cy) /
    // fy). With a focal length of 900 and cx = 639.63, a pixel at u = 1089.63 maps to 0.5. An
    // empty list skips the call and comes back empty, so a detection lacking some of its points
    // can still be mapped.
    const auto map = [&](const std::vector<cv::Point2d>& points) {
        std::vector<cv::Point2d> out;
        if(!points.empty()) cv::undistortPoints(points, out, k, cv::noArray());
        return out;
    };
    MarkerDetection out = detection;
    out.center = map({detection.center})[0];
    out.corners = map(detection.corners);
    out.outerEdge = map(detection.outerEdge);
    out.innerEdge = map(detection.innerEdge);
    return out;
}

// Two concentric circles about the origin, as a ring facing the camera on the optical axis would
// appear in normalised coordinates. Corners and centre stay unset, so a distance from this
// detection can only come from its edges. With 24 points the spacing is 15 degrees.
MarkerDetection circleDetection(double outerRadius, double innerRadius, int points = 24) {
    MarkerDetection detection;
    detection.id = 0;
    for(int i = 0; i < points; ++i) {
        const double a = 2 * kPi * i / points;
        detection.outerEdge.emplace_back(outerRadius * std::cos(a), outerRadius * std::sin(a));
        detection.innerEdge.emplace_back(innerRadius * std::cos(a), innerRadius * std::sin(a));
    }
    return detection;
}

TEST(MarkerDistance, FrontalRingExample) {
    const double size = 0.2;
    for(const double z : {0.5, 1.7, 6.0}) {
        // A radius of size / 2 at depth z appears as size / (2 z): for size 0.2 and z = 0.5 that
        // is 0.2 outside and 0.124 inside. The input is exact, so only rounding is tolerated.
        const MarkerDetection detection = circleDetection(size / (2 * z), 0.62 * size / (2 * z));
        const auto distance = markerDistanceFromSize(MarkerType::NORVANE, detection, size);
        ASSERT_TRUE(distance) << z;
        EXPECT_NEAR(*distance, z, 1e-9 * z);
    }
}

// Both base inputs are first shown to give a value, so each later refusal comes from the one
// property changed after that.
TEST(MarkerDistance, InputsWithoutAValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const MarkerDetection ring = circleDetection(0.1, 0.062);
    MarkerDetection square;
    square.corners = {{-0.1, -0.1}, {0.1, -0.1}, {0.1, 0.1}, {-0.1, 0.1}};
    ASSERT_TRUE(markerDistanceFromSize(MarkerType::NORVANE, ring, 0.2));
    ASSERT_TRUE(markerDistanceFromSize(MarkerType::ARUCO, square, 0.2));
    for(const double size : {0.0, -0.2, nan, inf, -inf}) {
        EXPECT_FALSE(markerDistanceFromSize(MarkerType::NORVANE, ring, size)) << size;
        EXPECT_FALSE(markerDistanceFromSize(MarkerType::ARUCO, square, size)) << size;
    }
    MarkerDetection threeCorners = square;
    threeCorners.corners.pop_back();
    EXPECT_FALSE(markerDistanceFromSize(MarkerType::ARUCO, threeCorners, 0.2));
    MarkerDetection fourEdgePoints = ring;
    // A conic has five degrees of freedom, so four points cannot fix one.
    fourEdgePoints.outerEdge.resize(4);
    EXPECT_FALSE(markerDistanceFromSize(MarkerType::NORVANE, fourEdgePoints, 0.2));
    MarkerDetection noInner = ring;  // both estimates are needed
    noInner.innerEdge.clear();
    EXPECT_FALSE(markerDistanceFromSize(MarkerType::NORVANE, noInner, 0.2));
    MarkerDetection collapsed = ring;  // no spread
    // The number of points is still 24, so a check on the count alone would not catch this case.
    collapsed.outerEdge.assign(24, {0.05, 0.05});
    EXPECT_FALSE(markerDistanceFromSize(MarkerType::NORVANE, collapsed, 0.2));
    MarkerDetection flatSquare = square;  // all corners on one line
    flatSquare.corners = {{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}};
    EXPECT_FALSE(markerDistanceFromSize(MarkerType::ARUCO, flatSquare, 0.2));
    // Ring and square fill different lists; trying both shows that an unhandled type is refused
    // whichever points are present.
    EXPECT_FALSE(markerDistanceFromSize(static_cast<MarkerType>(2), ring, 0.2));
    EXPECT_FALSE(markerDistanceFromSize(static_cast<MarkerType>(2), square, 0.2));
}

TEST(MarkerDistance, ConicAgainstDirectEllipseFit) {
    const cv::RotatedRect ellipse({312.4, 207.9}, {143.0, 88.5}, 27.0f);
    const std::vector<cv::Point2d> points = sampleEllipse(ellipse);
    const auto conic = fitConic(points);
    ASSERT_TRUE(conic);
    // With the inside negative, a real ellipse has a negative determinant: x² + y² - 1 gives
    // diag(1, 1, -1) and -1. Negating a 3 x 3 matrix flips this sign, so the check also pins the
    // orientation.
    EXPECT_LE(cv::determinant(*conic), 0.0);
    // OpenCV's direct fit of the same points: same centre, and its curve on our conic.
    std::vector<cv::Point2f> single(points.begin(), points.end());
    const cv::RotatedRect direct = cv::fitEllipseDirect(single);
    // The centre is where the gradient of the quadratic form vanishes, so it solves q c = -b, with
    // q the upper left 2 x 2 block and b the first two entries of the last column.
    const cv::Matx22d q((*conic)(0, 0), (*conic)(0, 1), (*conic)(1, 0), (*conic)(1, 1));
    const cv::Vec2d centre = -(q.inv() * cv::Vec2d((*conic)(0, 2), (*conic)(1, 2)));
    EXPECT_NEAR(centre[0], direct.center.x, 1e-3);
    EXPECT_NEAR(centre[1], direct.center.y, 1e-3);
    for(const auto& p : sampleEllipse(direct)) {
        const cv::Vec3d x(p.x, p.y, 1.0);
        const cv::Vec3d gradient = 2.0 * (*conic * x);
        // Value over gradient length is the first-order distance to the curve in pixels, and the
        // conic's arbitrary scale cancels. For x² + y² - 100 at (10.1, 0) it is 2.01 / 20.2, about
        // 0.1.
        const double distance = std::abs(x.dot(*conic * x)) / std::hypot(gradient[0], gradient[1]);
        EXPECT_LT(distance, 0.01) << p;
    }
    // The inside is negative as in the detector's conics.
    const cv::Vec3d inside(ellipse.center.x, ellipse.center.y, 1.0);
    EXPECT_LT(inside.dot(*conic * inside), 0.0);
    EXPECT_FALSE(fitConic({{0, 0}, {1, 1}, {2, 0}, {3, 4}}));
}

struct SeenMarker {
    MarkerDetection detection;  // pixels
    double truth = 0.0;
};

// Distance from rendered markers in a 1280 x 800 view, fronto-parallel and turned by 45 degrees.
TEST(MarkerDistance, RenderedArucoMarkers) {
    const View view = makeView();
    const double side = 0.12;
    struct Case {
        double distance, yaw, pitch, tolerance;
    };
    // Frontal views must come within 1 percent, views turned by 45 degrees within 3.
    for(const Case c : {Case{0.8, 0, 0, 0.01}, Case{1.6, 0, 0, 0.01}, Case{0.9, kPi / 4, 0, 0.03},
                        Case{1.3, 0, -kPi / 4, 0.03}}) {
        const ArucoTexture texture = arucoTexture(cv::aruco::DICT_5X5_100, 17, 24);
        // The side means the marker without its quiet zone. Here 7 marker cells plus 4 quiet cells
        // on each side make 15, so the texture spans 0.12 * 15 / 7, about 0.257 units.
        const Placement placement = placeAruco(view, texture, side, {610, 430}, c.distance, c.yaw, c.pitch, 0.3);
        const cv::Mat image = degrade(renderPlanar(view, {placement}, uniform(view.size, 120)), 0.7, 2);
        MarkerSpec spec;
        spec.dictionary = ArucoDictionary::DICT_5X5_100;
        const auto found = detectMarkers(toImageData(image), spec).value;
        // Must stop the test on failure, because found[0] is read below.
        ASSERT_EQ(found.size(), 1u);
        const auto distance = markerDistanceFromSize(MarkerType::ARUCO, normalised(found[0], view.k), side);
        ASSERT_TRUE(distance);
        // The length of the translation is the straight line from camera to marker centre, not the
        // depth along the optical axis. The two differ here because the marker sits off the
        // principal point.
        const double truth = cv::norm(placement.tvec);
        EXPECT_NEAR(*distance, truth, c.tolerance * truth) << c.distance << " " << c.yaw << " " << c.pitch;
        // Peer: OpenCV's own pose from the pixel corners and the true intrinsics.
        const double h = side / 2;
        // SOLVEPNP_IPPE_SQUARE demands exactly this corner order, top-left first with y pointing
        // up. The origin is the marker centre, so the length of tvec is comparable with the
        // distance.
        const std::vector<cv::Point3d> object{{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
        cv::Vec3d rvec, tvec;
        ASSERT_TRUE(cv::solvePnP(object, found[0].corners, view.k, cv::noArray(), rvec, tvec, false,
                                 cv::SOLVEPNP_IPPE_SQUARE));
        // Both results start from the same detected corners, so detection error is shared and the
        // tolerance can be far tighter than against the truth.
        EXPECT_NEAR(*distance, cv::norm(tvec), 1e-4 * truth);
    }
}

TEST(MarkerDistance, RenderedRingMarkers) {
    const View view = makeView();
    const RingTexture ring = ringTexture(4, 80);
    struct Case {
        double distance, yaw, pitch, tolerance;
    };
    const double radius = 0.05;  // outer diameter 10 cm
    for(const Case c : {Case{0.9, 0, 0, 0.01}, Case{1.8, 0, 0, 0.01}, Case{0.8, kPi / 4, 0, 0.03},
                        Case{1.2, 0, kPi / 4, 0.03}}) {
        // Placement takes the outer radius, while the distance below takes the outer diameter,
        // 0.1. Passing the radius there would halve the result.
        const Placement placement = placeRing(view, ring, radius, {700, 380}, c.distance, c.yaw, c.pitch, 0.7);
        const cv::Mat image = degrade(renderPlanar(view, {placement}, uniform(view.size, 110)), 0.7, 2);
        MarkerSpec spec;
        spec.type = MarkerType::NORVANE;
        const auto found = detectMarkers(toImageData(image), spec).value;
        ASSERT_EQ(found.size(), 1u) << c.distance << " " << c.yaw << " " << c.pitch;
        EXPECT_EQ(found[0].id, 4);
        const auto distance = markerDistanceFromSize(MarkerType::NORVANE, normalised(found[0], view.k), 2 * radius);
        ASSERT_TRUE(distance);
        const double truth = cv::norm(placement.tvec);
        EXPECT_NEAR(*distance, truth, c.tolerance * truth) << c.distance << " " << c.yaw << " " << c.pitch;
    }
}

}  // namespace
}  // namespace vrnf
