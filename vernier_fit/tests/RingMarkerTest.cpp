// Ring marker detection on rendered scenes: ids, centres and orientation against the poses
// the markers were placed with, the rejection cases, and the signal tools.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "MarkerTestSupport.hpp"
#include "markers/RadialProfile.hpp"
#include "markers/RingDetector.hpp"
#include "markers/RingMarkerTable.hpp"

namespace vrnf {
namespace {

using namespace test;

// An error code fails the test without stopping it, and whatever value came back is still
// returned. Callers that index the list therefore assert its size first.
std::vector<MarkerDetection> detectRings(const cv::Mat& grey, double minRadius = 6.0) {
    MarkerSpec spec;
    spec.type = MarkerType::NORVANE;
    spec.minRadiusPx = minRadius;
    const auto result = detectMarkers(toImageData(grey), spec);
    EXPECT_EQ(result.code, 0u);
    return result.value;
}

/// A rendered marker placed fronto-parallel in the middle of a white 640 x 400 image.
cv::Mat frontalRing(int id, double radiusPx, cv::Point2d* centre = nullptr) {
    // The 800 here is the same 800 that divides `radiusPx` below. At distance 1.0 a ring of radius
    // radiusPx / 800 covers `radiusPx` pixels, so 60 px needs a radius of 0.075.
    const View view = makeView({640, 400}, 800);
    const RingTexture ring = ringTexture(id, 60);
    // The spot lies between pixels on purpose (320.3, 200.6), so a detector that rounds centres to
    // whole pixels would miss the 0.3 px tolerance used below.
    const Placement placement = placeRing(view, ring, radiusPx / 800.0, {320.3, 200.6}, 1.0);
    if(centre != nullptr) *centre = project(view, placement, {0, 0, 0});
    return renderPlanar(view, {placement}, uniform(view.size, 235));
}

TEST(RingMarkerTools, MedianAndMean) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An even count has no middle value, so the two middle ones are averaged: sorted 1, 2, 3, 4
    // gives (2 + 3) / 2 = 2.5.
    EXPECT_DOUBLE_EQ(medianOf({3, 1, 2, 4}), 2.5);
    EXPECT_DOUBLE_EQ(medianOf({5, 1, 3}), 3);
    EXPECT_TRUE(std::isnan(medianOf({})));
    EXPECT_DOUBLE_EQ(meanOf({1, 2, 6}), 3);
    EXPECT_TRUE(std::isnan(meanOf({})));
    // NaNs carry no level: they are left out, and a list of NaNs has no median.
    EXPECT_DOUBLE_EQ(medianOf({nan, 4, nan, 1, 2, nan}), 2);
    // Two values remain once the NaN is dropped, so the even-count rule applies to them: (1 + 3) /
    // 2 = 2.
    EXPECT_DOUBLE_EQ(medianOf({nan, 1, 3}), 2);
    EXPECT_TRUE(std::isnan(medianOf({nan, nan})));
}

TEST(RingMarkerTools, ProfileEdgesOfAStep) {
    cv::Mat image(20, 40, CV_32F, cv::Scalar(200.0f));
    image.colRange(10, 20).setTo(20.0f);
    // A 60 px ray sampled every 0.5 px, both ends included, gives 60 / 0.5 + 1 = 121 values. The
    // image is only 40 px wide, so the tail of the ray lies beyond its right border.
    const RadialProfile profile = sampleRadialProfile(image, 0, 10, 0, 60, 0.5);
    ASSERT_EQ(profile.values.size(), 121u);
    EXPECT_FLOAT_EQ(profile.values.back(), 200.0f);  // past the border: the border pixel
    const auto edges = findProfileEdges(profile, 1.0, 0.5);
    // The sign picks the direction of the step: -1 for bright to dark, 1 for dark to bright. Each
    // search is also limited to a stretch of the ray, here 0 to 15 and 15 to 30.
    const auto falling = selectEdge(edges, 0, 15, -1, 0.25);
    const auto rising = selectEdge(edges, 15, 30, 1, 0.25);
    ASSERT_TRUE(falling && rising);
    // Columns 10 to 19 are dark and positions count from pixel centres, so the steps lie half-way
    // between columns 9 and 10 and between 19 and 20.
    EXPECT_NEAR(falling->position, 9.5, 0.2);
    EXPECT_NEAR(rising->position, 19.5, 0.2);
    // The only step between 0 and 15 falls, so asking for a rising one there must give nothing
    // instead of the nearest edge of the wrong sign.
    EXPECT_FALSE(selectEdge(edges, 0, 15, 1, 0.25));
}

TEST(RingMarkerTools, ScoreExample) {
    EXPECT_NEAR(ringDecodingScore(200, 0.05, 0.3), 0.8, 1e-12);
    // Against the first call the first argument is lower, the second doubled and the third halved.
    // The score drops from 0.8 to 0.5 * 0.5 * 0.6 = 0.15, so the penalties multiply.
    EXPECT_NEAR(ringDecodingScore(50, 0.1, 0.15), 0.5 * 0.5 * 0.6, 1e-12);
}

TEST(RingMarkerTools, ThresholdWindows) {
    // The height comes first, then the width. Every expected window is odd, which gives it a
    // centre pixel, and the largest image gets two windows where the smaller ones get three.
    EXPECT_EQ(ringThresholdWindows(800, 1280), (std::vector<int>{31, 103}));
    EXPECT_EQ(ringThresholdWindows(400, 640), (std::vector<int>{15, 31, 51}));
    EXPECT_EQ(ringThresholdWindows(60, 80), (std::vector<int>{1, 7, 31}));
}

TEST(RingMarkerDetection, FrontalEveryId) {
    for(const auto& row : norvaneMarkerTable) {
        cv::Point2d truth;
        const cv::Mat image = frontalRing(row.id, 60, &truth);
        const auto found = detectRings(image);
        // This has to be an ASSERT, since the next line reads the first element.
        ASSERT_EQ(found.size(), 1u) << "id " << row.id;
        const MarkerDetection& marker = found[0];
        EXPECT_EQ(marker.id, row.id);
        EXPECT_LT(cv::norm(marker.center - truth), 0.3) << "id " << row.id;
        // The notch lies on the marker's negative x axis, so an unturned marker points left in the
        // image, which is 180 degrees.
        EXPECT_LT(angleDifferenceDegrees(orientationDegrees(marker), 180.0), 2.0) << "id " << row.id;
        ASSERT_EQ(marker.corners.size(), 4u);
        for(std::size_t m = 0; m < 4; ++m) {
            // The corners are points on the outer circle, not corners of a square around it, so
            // each is 60 px from the centre, within 1 percent.
            EXPECT_NEAR(cv::norm(marker.corners[m] - truth), 60.0, 0.6);
            if(m > 0) {
                const cv::Point2d a = marker.corners[m - 1] - truth;
                const cv::Point2d b = marker.corners[m] - truth;
                // atan2 of cross and dot product gives the signed turn from one corner to the
                // next. It must be +90 degrees, which is clockwise on screen because y points
                // down, so a reversed corner order fails although the distances still fit.
                EXPECT_NEAR(std::atan2(a.x * b.y - a.y * b.x, a.dot(b)), kPi / 2, 0.02);
            }
        }
        ASSERT_EQ(marker.outerEdge.size(), 24u);
        ASSERT_EQ(marker.innerEdge.size(), 24u);
        for(const auto& p : marker.outerEdge) EXPECT_NEAR(cv::norm(p - truth), 60.0, 0.6);
        // The inner edge of the dark band sits at 0.62 of the outer radius, here 37.2 px.
        for(const auto& p : marker.innerEdge) EXPECT_NEAR(cv::norm(p - truth), 0.62 * 60.0, 0.6);
    }
}

TEST(RingMarkerDetection, TurnedClockwiseNotchPointsUp) {
    const cv::Mat image = frontalRing(4, 50);
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
    const auto found = detectRings(turned);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 4);
    // Angles grow clockwise because image y points down, so the quarter turn takes the notch from
    // 180 to 270 degrees, straight up. A detector with the opposite sense would report 90.
    EXPECT_LT(angleDifferenceDegrees(orientationDegrees(found[0]), 270.0), 2.0);
}

// Every id at several sizes, tilts and turns, with blur and noise, on a textured background.
TEST(RingMarkerDetection, WarpedScenesAgainstProjectedTruth) {
    const View view = makeView();
    struct Pose {
        double radiusPx;  // outer radius seen fronto-parallel
        double yaw, pitch, roll;
        double blur, noise;
    };
    // Tilts up to about 50 degrees from the line of sight, off-axis viewing included.
    const Pose poses[] = {{25, 0, 0, 0.3, 0.6, 2},        {25, 0.35, 0.2, -1.0, 0.8, 3}, {32, -0.4, 0.25, 2.0, 0.7, 3},
                          {45, 0.45, -0.3, 2.8, 1.0, 4}, {70, -0.3, 0.4, -2.2, 1.2, 5}, {110, 0.3, 0.2, 1.3, 0.8, 4}};
    const cv::Point2d spots[] = {{200, 180}, {640, 200}, {1080, 190}, {220, 600}, {640, 590}, {1060, 610}};
    int seed = 1;
    for(const Pose& pose : poses) {
        std::vector<Placement> placements;
        std::vector<RingTexture> textures;
        // The loop below uses the position in this list as the expected id, so the table must hold
        // at least six rows and its first six must be ids 0 to 5 in order.
        for(const auto& row : norvaneMarkerTable) textures.push_back(ringTexture(row.id, 80));
        for(std::size_t i = 0; i < 6; ++i) {
            const double distance = 2.0;
            // The same scaling as in `frontalRing`, with 900 for the focal length and a distance
            // of 2: a 45 px ring needs a radius of 45 * 2 / 900 = 0.1.
            const double radius = pose.radiusPx * distance / 900.0;
            // The added 0.4 rad per marker gives the six markers of a scene different turns, so
            // one pose covers several notch directions.
            placements.push_back(placeRing(view, textures[i], radius, spots[i], distance, pose.yaw, pose.pitch,
                                           pose.roll + 0.4 * static_cast<double>(i)));
        }
        const cv::Mat clean = renderPlanar(view, placements, noiseBackground(view.size, 40 + seed));
        // The seed advances once per pose, after the background has used it, so each scene has its
        // own texture and noise and is still the same on every run.
        const cv::Mat image = degrade(clean, pose.blur, pose.noise, static_cast<uint64_t>(seed++));
        const auto found = detectRings(image);
        // The count must match exactly, so a false marker found in the background texture fails
        // here even when all six real ones are right.
        EXPECT_EQ(found.size(), 6u) << "radius " << pose.radiusPx << " yaw " << pose.yaw;
        for(std::size_t i = 0; i < 6; ++i) {
            // The truth is the projection of the marker's own centre. In a tilted view this is not
            // the centre of the ellipse its outline forms, so a detector that reports the ellipse
            // centre would drift from it as the tilt grows.
            const cv::Point2d centre = project(view, placements[i], {0, 0, 0});
            const double r = ringRadius(placements[i], textures[i]);
            const cv::Point2d notch = project(view, placements[i], {-r, 0, 0});
            // The direction is taken between two projected points instead of from the roll,
            // because tilt and perspective change the angle at which the notch appears.
            const double expectedAngle = std::atan2(notch.y - centre.y, notch.x - centre.x) * 180.0 / kPi;
            // The 3 px radius only pairs a detection with its marker. The accuracy demanded of it
            // is the tighter 0.3 px below.
            const auto match = std::find_if(found.begin(), found.end(), [&](const MarkerDetection& d) {
                return cv::norm(d.center - centre) < 3.0;
            });
            ASSERT_NE(match, found.end()) << "id " << i << " radius " << pose.radiusPx << " yaw " << pose.yaw;
            EXPECT_EQ(match->id, static_cast<int>(i)) << "radius " << pose.radiusPx;
            EXPECT_LT(cv::norm(match->center - centre), 0.3) << "id " << i << " radius " << pose.radiusPx;
            EXPECT_LT(angleDifferenceDegrees(orientationDegrees(*match), expectedAngle), 2.0)
                << "id " << i << " radius " << pose.radiusPx;
        }
    }
}

TEST(RingMarkerDetection, SmallerThanMinimumRadiusIsNotReported) {
    // The same 20 px ring is found with a limit of 6 and dropped with a limit of 30, so only the
    // limit can account for the empty result.
    const cv::Mat image = frontalRing(1, 20);
    EXPECT_EQ(detectRings(image, 6.0).size(), 1u);
    EXPECT_TRUE(detectRings(image, 30.0).empty());
}

TEST(RingMarkerDetection, RingWithoutNotchGivesNothing) {
    const cv::Mat image = frontalRing(2, 50);
    cv::Mat mirrored;
    cv::flip(image, mirrored, 1);
    // The maximum keeps the brighter pixel. The notch is dark in one image and light in its mirror
    // image, so it disappears, while the band is dark in both and stays.
    cv::Mat symmetric = cv::max(image, mirrored);  // the notch is dark on one side only
    // The untouched image must still be found, otherwise the empty result below would prove
    // nothing about the notch.
    EXPECT_EQ(detectRings(image).size(), 1u);
    EXPECT_TRUE(detectRings(symmetric).empty());
}

TEST(RingMarkerDetection, MostlyHiddenMarkerGivesNothing) {
    const cv::Mat image = frontalRing(0, 50);
    struct Case {
        int coverFrom;  // columns from this one to the right edge covered
        int level;
        bool found;
    };
    const int centre = 320;
    // A dark occluder over the band's right side hides about 20 rays; a light one past the
    // centre hides more than half of the marker.
    for(const Case c : {Case{centre + 40, 10, true}, Case{centre - 15, 235, false}, Case{centre - 15, 10, false}}) {
        cv::Mat covered = image.clone();
        // The ring spans columns 270 to 370 or so with its notch on the left, so the notch stays
        // visible in every case. What changes is how much of the ring is left: a cover from column
        // 305 leaves only about 35 of its 100 columns.
        covered.colRange(c.coverFrom, covered.cols).setTo(c.level);
        EXPECT_EQ(detectRings(covered).size(), c.found ? 1u : 0u) << c.coverFrom << " " << c.level;
    }
    // Cut by the image border instead of an occluder.
    EXPECT_TRUE(detectRings(image.colRange(0, centre - 15).clone()).empty());
}

TEST(RingMarkerDetection, FlatViewsGiveNothing) {
    const cv::Mat image = frontalRing(3, 60);
    struct Case {
        double squash;
        bool found;
    };
    // Only the height shrinks, so the 60 px circle becomes an ellipse with half axes 60 and 36,
    // then 60 and 15. Those are the axis ratios of tilts of about 53 and 76 degrees. Even 15 px is
    // above the minimum radius of 6, so size is not the reason for the rejection.
    for(const Case c : {Case{0.6, true}, Case{0.25, false}}) {
        cv::Mat flat;
        cv::resize(image, flat, {}, 1.0, c.squash, cv::INTER_AREA);
        EXPECT_EQ(detectRings(flat).size(), c.found ? 1u : 0u) << c.squash;
    }
}

TEST(RingMarkerDetection, LowContrastGivesNothing) {
    const cv::Mat image = frontalRing(5, 50);
    struct Case {
        double contrast;
        bool found;
    };
    for(const Case c : {Case{40, true}, Case{15, false}}) {
        cv::Mat faint;
        // The grey range is squeezed to start at 110: black becomes 110 and full white 110 +
        // contrast, so the cases span 110 to 150 and 110 to 125.
        image.convertTo(faint, CV_8U, c.contrast / 255.0, 110);
        EXPECT_EQ(detectRings(faint).size(), c.found ? 1u : 0u) << c.contrast;
    }
}

// An id ring half-way between two rows of the table (0.05-0.25 lies between ids 0 and 1).
TEST(RingMarkerDetection, NearTieBetweenRowsGivesNothing) {
    const int side = 360;
    const double r = 100.0;
    cv::Mat image(side, side, CV_8UC1);
    for(int j = 0; j < side; ++j) {
        for(int i = 0; i < side; ++i) {
            int white = 0;
            for(int a = 0; a < 4; ++a) {
                for(int b = 0; b < 4; ++b) {
                    // Each pixel averages 4 x 4 sample points measured from the image centre. For
                    // j = 0 and a = 0 this is 0.125 - 180 = -179.875, and dividing by `r` turns it
                    // into ring radii.
                    const double y = (j * 4 + a + 0.5) / 4.0 - side / 2.0;
                    const double x = (i * 4 + b + 0.5) / 4.0 - side / 2.0;
                    const RingMarkerRow between{9, 0.05, 0.25};
                    white += ringMarkerIsBlack(between, x / r, y / r) ? 0 : 1;
                }
            }
            // The 0.5 rounds to the nearest level instead of cutting off: 8 white samples of 16
            // give 127.5 + 0.5 = 128.
            image.at<uint8_t>(j, i) = static_cast<uint8_t>(255.0 * white / 16.0 + 0.5);
        }
    }
    EXPECT_TRUE(detectRings(image).empty());
}

TEST(RingMarkerDetection, OneDetectionPerMarker) {
    // Each marker is found at both threshold windows of 1280 x 800 and as nested holes.
    const View view = makeView();
    std::vector<Placement> placements;
    const RingTexture ring = ringTexture(3, 80);
    placements.push_back(placeRing(view, ring, 0.12, {400, 400}, 1.5));
    // At distance 1.5 the two rings appear with radii of about 72 and 30 px. Both carry id 3, so
    // duplicates have to be merged by position: merging by id alone would leave one.
    placements.push_back(placeRing(view, ring, 0.05, {900, 400}, 1.5));
    const auto found = detectRings(renderPlanar(view, placements, uniform(view.size, 230)));
    EXPECT_EQ(found.size(), 2u);
}

TEST(RingMarkerDetection, NoDetectionsInMarkerFreeScenes) {
    const View view = makeView({640, 400}, 500);
    // One generator with a fixed seed feeds all scenes, so adding or removing a draw changes every
    // shape after it.
    cv::RNG rng(2024);
    int reported = 0;
    for(int scene = 0; scene < 100; ++scene) {
        cv::Mat image = noiseBackground(view.size, 100 + static_cast<uint32_t>(scene), 20, 235);
        // Dark discs, thin circles and bars on a textured scene. (A thick dark ring around
        // something dark with a dark blob touching its outside reads as a marker: the detector
        // asks no more of one, so such decoys are left out.)
        for(int shape = 0; shape < 6; ++shape) {
            const cv::Point centre(rng.uniform(0, view.size.width), rng.uniform(0, view.size.height));
            const int radius = rng.uniform(20, 80);
            // The upper bound of an integer draw is exclusive: about one circle in three is filled
            // and the others are outlines 1 to 3 px thick.
            const int thickness = rng.uniform(0, 3) == 0 ? cv::FILLED : rng.uniform(1, 4);
            cv::circle(image, centre, radius, cv::Scalar(rng.uniform(0, 60)), thickness, cv::LINE_AA);
            const cv::Point corner(rng.uniform(0, view.size.width), rng.uniform(0, view.size.height));
            cv::rectangle(image, corner, corner + cv::Point(rng.uniform(5, 60), rng.uniform(5, 60)),
                          cv::Scalar(rng.uniform(0, 60)), rng.uniform(0, 2) == 0 ? cv::FILLED : 3);
        }
        // A random homography close to the identity. At the far corner of 640 x 400 the divisor is
        // at least 1 - 0.192 - 0.12 = 0.688, so it stays positive and no part of the scene folds
        // over the horizon.
        cv::Matx33d h(1 + rng.uniform(-0.2, 0.2), rng.uniform(-0.2, 0.2), rng.uniform(-30.0, 30.0),
                      rng.uniform(-0.2, 0.2), 1 + rng.uniform(-0.2, 0.2), rng.uniform(-30.0, 30.0),
                      rng.uniform(-3e-4, 3e-4), rng.uniform(-3e-4, 3e-4), 1);
        cv::Mat warped;
        // Reflection fills the uncovered margins with more of the scene, where a constant border
        // would add long straight edges.
        cv::warpPerspective(image, warped, cv::Mat(h), view.size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        reported += static_cast<int>(detectRings(degrade(warped, 0.7, 3, static_cast<uint64_t>(scene))).size());
    }
    // The sum runs over all 100 scenes, so a single false marker in any of them fails the test.
    EXPECT_EQ(reported, 0);
}

TEST(RingMarkerDetection, ColourImageAsGrey) {
    const cv::Mat grey = frontalRing(1, 40);
    cv::Mat colour;
    // All three channels hold the same value, so the marker must be read as it would be from the
    // grey image.
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    MarkerSpec spec;
    spec.type = MarkerType::NORVANE;
    const auto result = detectMarkers(toImageData(colour), spec);
    ASSERT_EQ(result.code, 0u);
    ASSERT_EQ(result.value.size(), 1u);
    EXPECT_EQ(result.value[0].id, 1);
}

}  // namespace
}  // namespace vrnf
