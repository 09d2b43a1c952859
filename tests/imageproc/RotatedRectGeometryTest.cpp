// The minimum-area rectangle without OpenCV: the hull order, the angle rules and the agreement
// with cv::minAreaRect on random sets.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "common/math/RotatedRectGeometry.hpp"
#include "tavk/utility/RotatedRectGeometry.hpp"

using tavk::RotatedRect;
using tavk::impl::PointPort;
using Points = std::vector<std::array<float, 2>>;

namespace {

// One absolute tolerance covers pixels and degrees alike. Callers whose side lengths are
// irrational, such as 14.142136, pass 1e-4 instead of the default.
void expectRect(const RotatedRect& r, float cx, float cy, float w, float h, float angle, float tolerance = 1e-5f) {
    EXPECT_NEAR(r.center.x, cx, tolerance);
    EXPECT_NEAR(r.center.y, cy, tolerance);
    EXPECT_NEAR(r.size.width, w, tolerance);
    EXPECT_NEAR(r.size.height, h, tolerance);
    EXPECT_NEAR(r.angle, angle, tolerance);
    // A rectangle with the right numbers still fails if any of these flags is set on its center or
    // size.
    EXPECT_FALSE(r.center.normalized || r.center.hasNormalized || r.size.normalized || r.size.hasNormalized);
}

std::vector<PointPort<float>> ported(const Points& points) {
    std::vector<PointPort<float>> out;
    for (const auto& p : points) out.push_back({p[0], p[1]});
    return out;
}

// Distance of p outside the rectangle along its own axes (0 when inside).
float outside(const RotatedRect& r, float x, float y) {
    // The offset from the center is turned back by the angle, so u runs along the width and v
    // along the height. For the 45 degree square of side 7.071 at (5, 5), the corner (10, 5) gives
    // u = 3.536 and v = -3.536, exactly half a side, hence 0.
    const double a = r.angle * M_PI / 180.0;
    const double dx = x - r.center.x, dy = y - r.center.y;
    const double u = dx * std::cos(a) + dy * std::sin(a);
    const double v = -dx * std::sin(a) + dy * std::cos(a);
    // This is the larger overshoot of the two axes, not the Euclidean distance: 3 beyond in u and
    // 4 beyond in v gives 4.
    return static_cast<float>(std::max({0.0, std::fabs(u) - r.size.width / 2.0, std::fabs(v) - r.size.height / 2.0}));
}

}  // namespace

TEST(RotatedRectGeometry, DegenerateInputs) {
    expectRect(tavk::utility::getOuterRotatedRect({}), 0, 0, 0, 0, 0);
    expectRect(tavk::utility::getOuterRotatedRect({{3, 4}}), 3, 4, 0, 0, 0);
    // Repeated points must collapse to the single-point result, without a direction being computed
    // from a zero-length edge.
    expectRect(tavk::utility::getOuterRotatedRect({{3, 4}, {3, 4}, {3, 4}}), 3, 4, 0, 0, 0);
    // Two points: the hull starts at (10, 10), so the angle is -135 and is not reduced.
    expectRect(tavk::utility::getOuterRotatedRect({{0, 0}, {10, 10}}), 5, 5, 14.142136f, 0, -135, 1e-4f);
    // Exactly collinear points keep only the two ends.
    expectRect(tavk::utility::getOuterRotatedRect({{0, 0}, {5, 5}, {10, 10}}), 5, 5, 14.142136f, 0, -135, 1e-4f);
    // The hull order explains the angle above: from (10, 10) to (0, 0) the direction is (-10,
    // -10), which is -135 degrees and sqrt(200) = 14.142136 long.
    std::vector<PointPort<float>> hull;
    tavk::impl::convexHullPort(ported({{0, 0}, {10, 10}}), hull, false);
    ASSERT_EQ(hull.size(), 2u);
    EXPECT_EQ(hull[0].x, 10);
    EXPECT_EQ(hull[1].x, 0);
    // An empty input leaves the output as it was.
    hull = {{7, 7}};
    tavk::impl::convexHullPort({}, hull, false);
    EXPECT_EQ(hull.size(), 1u);
}

TEST(RotatedRectGeometry, AxisAlignedAndRotatedSquares) {
    const Points box{{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    const auto raw = tavk::impl::minAreaRectPort(ported(box));
    EXPECT_EQ(raw.angle, 90.0f);
    EXPECT_FLOAT_EQ(raw.size.width, 5);
    EXPECT_FLOAT_EQ(raw.size.height, 10);
    // Taking 90 degrees off the angle swaps the sides: 5 x 10 at 90 is the same rectangle as 10 x
    // 5 at 0.
    const auto reduced = tavk::utility::getOuterRotatedRect(box);
    EXPECT_EQ(reduced.angle, 0.0f);
    expectRect(reduced, 5, 2.5f, 10, 5, 0);
    expectRect(tavk::impl::getOuterRotatedRect(box), 5, 2.5f, 10, 5, 0);

    // Each edge is sqrt(50) = 7.0710678 long. Four angles a quarter turn apart describe the same
    // square, and this pins the one reported to 45.
    const auto diamond = tavk::utility::getOuterRotatedRect({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    expectRect(diamond, 5, 5, 7.0710678f, 7.0710678f, 45, 1e-4f);
}

TEST(RotatedRectGeometry, HullOrder) {
    // The corners are listed in the order the hull must return, so the index comparison checks the
    // starting corner as well as the direction.
    const Points square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<PointPort<float>> hull;
    tavk::impl::convexHullPort(ported(square), hull, false);
    ASSERT_EQ(hull.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(hull[i].x, square[i][0]) << i;
        EXPECT_EQ(hull[i].y, square[i][1]) << i;
    }
    // Interior and duplicate points drop out; both orientations agree with OpenCV's hull.
    const Points cloud{{2, 3}, {0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {10, 0}, {4, 9}};
    std::vector<cv::Point2f> cvCloud;
    for (const auto& p : cloud) cvCloud.emplace_back(p[0], p[1]);
    // The hull vector still holds the four corners from before, so the size check also shows that
    // a call replaces old points instead of appending.
    for (const bool clockwise : {false, true}) {
        std::vector<cv::Point2f> expected;
        cv::convexHull(cvCloud, expected, clockwise, true);
        tavk::impl::convexHullPort(ported(cloud), hull, clockwise);
        ASSERT_EQ(hull.size(), expected.size()) << clockwise;
        for (std::size_t i = 0; i < hull.size(); ++i) {
            EXPECT_EQ(hull[i].x, expected[i].x) << clockwise << " " << i;
            EXPECT_EQ(hull[i].y, expected[i].y) << clockwise << " " << i;
        }
    }
}

TEST(RotatedRectGeometry, NumericallyCollinearHullThrows) {
    // These points go straight to the calipers. The hull step would have kept only the two ends
    // and never passed on such a line.
    const std::vector<PointPort<float>> line{{0, 0}, {1, 1}, {2, 2}};
    float out[6];
    try {
        tavk::impl::rotatingCalipersPort(line.data(), 3, 0, out);
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "All points of the convex hull are collinear");
    }
}

TEST(RotatedRectGeometry, AgreesWithOpenCvOnRandomSets) {
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-500, 500);
    for (int round = 0; round < 300; ++round) {
        Points points;
        std::vector<cv::Point2f> cvPoints;
        // Sizes cycle from 3 to 42 points: round 0 gives a triangle, round 39 gives 42 points and
        // round 40 a triangle again.
        const int count = 3 + round % 40;
        for (int i = 0; i < count; ++i) {
            points.push_back({coordinate(random), coordinate(random)});
            cvPoints.emplace_back(points.back()[0], points.back()[1]);
        }
        // Several rectangles may share the minimum area, so compare areas and enclosure.
        const auto ours = tavk::utility::getOuterRotatedRect(points);
        const auto theirs = cv::minAreaRect(cvPoints);
        EXPECT_NEAR(ours.size.width * ours.size.height, theirs.size.area(), 1e-5 * theirs.size.area()) << round;
        EXPECT_LT(ours.angle, 90.0f);
        EXPECT_GT(ours.angle, -180.0f);
        // Equal area alone would accept a misplaced rectangle, so each input point must also lie
        // inside, within 1e-3 for float rounding.
        for (const auto& p : points) EXPECT_LT(outside(ours, p[0], p[1]), 1e-3f) << round;
    }
    // A unique minimum: a rotated rectangle's own corners give back the same rectangle.
    const cv::RotatedRect box(cv::Point2f(30, 40), cv::Size2f(50, 20), 33);
    std::vector<cv::Point2f> corners(4);
    box.points(corners.data());
    Points boxPoints;
    for (const auto& c : corners) boxPoints.push_back({c.x, c.y});
    const auto ours = tavk::utility::getOuterRotatedRect(boxPoints);
    EXPECT_NEAR(ours.center.x, 30, 1e-3);
    EXPECT_NEAR(ours.center.y, 40, 1e-3);
    // Only the product 50 * 20 is compared, because the sides may come back swapped with an angle
    // 90 degrees away.
    EXPECT_NEAR(ours.size.width * ours.size.height, 1000, 1e-2);
    for (const auto& c : corners) EXPECT_LT(outside(ours, c.x, c.y), 1e-3f);
}
