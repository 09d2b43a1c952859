/*
 * Pins down how points, rectangles and rotated rectangles decide whether they hold normalized or
 * pixel coordinates, and how they convert between the two. Without an explicit flag the decision
 * comes from the values, and a centre and size that disagree raise an error.
 */
#include <gtest/gtest.h>

#include "tavk/common/Color.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/common/RotatedRect.hpp"

using tavk::Point2f;
using tavk::RotatedRect;
using tavk::Size2f;

TEST(Geometry, NormalizationRule) {
    // Whole-number corners such as (0, 1) read as pixels; one fractional coordinate within the
    // range is enough to make (0.5, 1) normalized.
    EXPECT_FALSE(Point2f(0, 0).isNormalized());
    EXPECT_FALSE(Point2f(1, 1).isNormalized());
    EXPECT_FALSE(Point2f(0, 1).isNormalized());
    EXPECT_TRUE(Point2f(0.5f, 1).isNormalized());
    EXPECT_TRUE(Point2f(1, 0.5f).isNormalized());
    EXPECT_FALSE(Point2f(0.3f, 0.4f, false).isNormalized());
    EXPECT_TRUE(tavk::Rect(-5, 0, 0.5f, 0.5f).isNormalized());
    EXPECT_FALSE(tavk::Rect(0.6f, 0, 0.5f, 0.5f).isNormalized());
    const auto pixels = tavk::Rect(0.25f, 0.5f, 0.5f, 0.25f).denormalize(640, 480);
    EXPECT_EQ(pixels.x, 160);
    EXPECT_EQ(pixels.height, 120);
    EXPECT_TRUE(pixels.hasNormalized);
    EXPECT_FALSE(pixels.normalized);
}

TEST(Geometry, RotatedRectCornersAndErrors) {
    EXPECT_THROW(RotatedRect(Point2f(0.5f, 0.5f), Size2f(100, 50), 0), std::runtime_error);
    const RotatedRect rect(Point2f(10, 20), Size2f(4, 2), 0);
    const auto points = rect.getPoints();
    EXPECT_EQ(points[0].x, 8);
    EXPECT_EQ(points[0].y, 19);
    EXPECT_EQ(points[2].x, 12);
    EXPECT_EQ(points[2].y, 21);
    EXPECT_TRUE(points[0].hasNormalized);
    EXPECT_FALSE(points[0].normalized);
    // A quarter turn carries the corner offset (-2, -1) to (1, -2), giving (11, 18).
    const auto turned = RotatedRect(Point2f(10, 20), Size2f(4, 2), 90).getPoints();
    EXPECT_NEAR(turned[0].x, 11, 1e-5);
    EXPECT_NEAR(turned[0].y, 18, 1e-5);
    const auto outer = RotatedRect(Point2f(0, 0), Size2f(2, 2), 45).getOuterRect();
    EXPECT_NEAR(outer[0], -1.41421f, 1e-4);
    EXPECT_NEAR(outer[3], 1.41421f, 1e-4);

    EXPECT_THROW(rect.normalize(0, 10), std::runtime_error);
    const auto same = rect.denormalize(640, 480);
    EXPECT_EQ(same.center.x, 10);
    // The third argument forces the scaling that a pixel rectangle otherwise skips: 10 * 640 =
    // 6400.
    EXPECT_EQ(rect.denormalize(640, 480, true).center.x, 6400);
    // Assigning the fields bypasses the constructor's check, so isNormalized has to detect the mix
    // itself.
    RotatedRect mixed;
    mixed.center = Point2f(0.5f, 0.5f);
    mixed.size = Size2f(100, 50);
    EXPECT_THROW(mixed.isNormalized(), std::runtime_error);
    EXPECT_THROW(tavk::Color(1.1f, 0, 0, 0), std::invalid_argument);
}
