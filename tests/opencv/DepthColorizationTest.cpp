// Depth colourisation checked against cv::applyColorMap on the expected 8-bit steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tavk/utility/DepthColorization.hpp"

namespace {

using tavk::ImgFrame;
using tavk::utility::colorizeDepthFrame;

// Gives the reference colour for one 8-bit step by letting OpenCV colour a single pixel, so no
// colour table has to be written down here.
cv::Vec3b entry(int step, int map = cv::COLORMAP_JET) {
    cv::Mat one(1, 1, CV_8UC1, cv::Scalar(step)), colour;
    cv::applyColorMap(one, colour, map);
    return colour.at<cv::Vec3b>(0, 0);
}

TEST(DepthColorization, FixedRangeMapsEndsAndBlackensInvalid) {
    // With the range 1000 to 3000, a depth of 1500 lies at 500 × 255 / 2000 = 63.75 and rounds to
    // step 64. A depth of 5000 would reach 510 and is held at 255. Zero is no measurement and
    // turns black instead of being clamped to step 0, which is not black in this map.
    cv::Mat depth = (cv::Mat_<std::uint16_t>(1, 5) << 1000, 1500, 3000, 5000, 0);
    const cv::Mat colour = colorizeDepthFrame(depth, 1000, 3000, cv::COLORMAP_JET, false);
    ASSERT_EQ(colour.type(), CV_8UC3);
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), entry(0));
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 1), entry(64));  // 63.75
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 2), entry(255));
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 3), entry(255));
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 4), cv::Vec3b(0, 0, 0));
}

TEST(DepthColorization, AutomaticRangeTakesPercentilesOfValidDepths) {
    // 101 valid depths 100..200 plus invalid ones: positions round(100 × 0.03) = 3 and 95.
    cv::Mat depth(1, 104, CV_32FC1);
    // The depths fall from 200 to 100, so the percentiles come out right only if the values are
    // ordered first. Once sorted, position 3 holds 103 and position 95 holds 195.
    for (int i = 0; i <= 100; ++i) depth.at<float>(0, i) = 200.0f - static_cast<float>(i);
    // These three must be left out before the percentiles are taken. If the zero were counted, it
    // would sort first and position 3 would hold 102.
    depth.at<float>(0, 101) = 0.0f;
    depth.at<float>(0, 102) = std::numeric_limits<float>::quiet_NaN();
    depth.at<float>(0, 103) = std::numeric_limits<float>::infinity();
    const cv::Mat explicitRange = colorizeDepthFrame(depth, 103, 195, cv::COLORMAP_JET, false);
    // Both an empty range and a reversed one, 500 to 400, ask for the automatic range.
    for (const auto& [lo, hi] : {std::pair{0.0f, 0.0f}, std::pair{500.0f, 400.0f}}) {
        const cv::Mat automatic = colorizeDepthFrame(depth, lo, hi, cv::COLORMAP_JET, false);
        // A largest difference of 0 means the two images agree in every byte, so the check for
        // black pixels below holds for the automatic image as well.
        EXPECT_EQ(cv::norm(automatic, explicitRange, cv::NORM_INF), 0.0);
    }
    for (int i = 101; i < 104; ++i) EXPECT_EQ(explicitRange.at<cv::Vec3b>(0, i), cv::Vec3b(0, 0, 0));
}

TEST(DepthColorization, LogScale) {
    cv::Mat depth = (cv::Mat_<float>(1, 4) << 1.0f, 10.0f, 100.0f, 0.0f);
    const cv::Mat colour = colorizeDepthFrame(depth, 0, 100, cv::COLORMAP_BONE, true);
    // The small offset keeps the lower end finite, since the logarithm of 0 is minus infinity. On
    // this scale the depths 1, 10 and 100 lie at 191.25, 223.125 and 255, giving steps 191, 223
    // and 255.
    const float llo = std::log(0.000001f), lhi = std::log(100.000001f);
    for (int i = 0; i < 3; ++i) {
        const float t = std::log(depth.at<float>(0, i) + 0.000001f);
        const int step = cv::saturate_cast<std::uint8_t>((t - llo) * 255.0f / (lhi - llo));
        EXPECT_EQ(colour.at<cv::Vec3b>(0, i), entry(step, cv::COLORMAP_BONE)) << i;
    }
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
}

TEST(DepthColorization, UncolourableInputsGiveBlack) {
    // No pixel holds a valid depth, so there is nothing to take percentiles from.
    const cv::Mat zeros = cv::Mat::zeros(3, 4, CV_16UC1);
    const cv::Mat bgr(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat flat(3, 4, CV_16UC1, cv::Scalar(700));  // automatic range 700..700
    for (const cv::Mat& input : {zeros, bgr, flat}) {
        const cv::Mat colour = colorizeDepthFrame(input, 0, 0, cv::COLORMAP_JET, false);
        EXPECT_EQ(colour.size(), input.size());
        EXPECT_EQ(colour.type(), CV_8UC3);
        // countNonZero accepts one channel only, so the three channels are laid out as one first.
        EXPECT_EQ(cv::countNonZero(colour.reshape(1)), 0);
    }
    // An empty input gives an empty image, not a black one.
    EXPECT_TRUE(colorizeDepthFrame(cv::Mat(), 0, 1, cv::COLORMAP_JET, false).empty());
}

TEST(DepthColorization, FrameFormKeepsMetadataOrFallsBackToBlack) {
    ImgFrame depth;
    depth.setCvFrame((cv::Mat_<std::uint16_t>(2, 2) << 1000, 3000, 0, 2000), ImgFrame::Type::RAW16);
    depth.setSequenceNum(42);
    depth.setTimestamp(tavk::Buffer::SteadyTime(std::chrono::seconds(5)));
    const ImgFrame colour = colorizeDepthFrame(depth, 1000, 3000, cv::COLORMAP_JET, false);
    EXPECT_EQ(colour.getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(colour.getSequenceNum(), 42);
    EXPECT_EQ(colour.getTimestamp(), depth.getTimestamp());
    // Two pixels of three bytes; the stride is that of the colour image, not of the 16-bit depth.
    EXPECT_EQ(colour.getStride(), 6u);
    EXPECT_EQ(colour.getCvFrame().at<cv::Vec3b>(0, 1), entry(255));
    EXPECT_EQ(colour.getCvFrame().at<cv::Vec3b>(1, 0), cv::Vec3b(0, 0, 0));

    ImgFrame metadataOnly;
    // Type and size are set but no bytes, so there are no pixels to colour.
    metadataOnly.setType(ImgFrame::Type::RAW16);
    metadataOnly.setSize(4, 3);
    metadataOnly.setSequenceNum(7);
    metadataOnly.setTimestamp(tavk::Buffer::SteadyTime(std::chrono::seconds(5)));
    // The fallback is a fresh black frame that takes over the size alone; sequence number and
    // timestamp are not carried across.
    const ImgFrame fallback = colorizeDepthFrame(metadataOnly, 0, 0, cv::COLORMAP_JET, false);
    EXPECT_EQ(fallback.getType(), ImgFrame::Type::BGR888i);
    EXPECT_EQ(fallback.getWidth(), 4u);
    EXPECT_EQ(fallback.getHeight(), 3u);
    EXPECT_EQ(fallback.getSequenceNum(), 0);
    EXPECT_NE(fallback.getTimestamp(), metadataOnly.getTimestamp());
    // 4 × 3 pixels of 3 bytes. Checked before the frame is read as an image below.
    ASSERT_EQ(fallback.getData().size(), 36u);
    EXPECT_EQ(cv::countNonZero(fallback.getCvFrame().reshape(1)), 0);
}

}  // namespace
