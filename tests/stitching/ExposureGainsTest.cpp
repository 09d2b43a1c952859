// A fixed panorama's exposure gains, applied once per frame on the way to the blender, against
// the block compensator's own apply followed by the conversion to 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include "imageproc/stitching/ExposureGains.hpp"

namespace {

using namespace tavk::utilities::stitching;

// The compensator's bytes: its apply on a copy of `image`, then the conversion to CV_16S.
cv::Mat compensated(const cv::Mat& image, const cv::Mat& grid) {
    cv::detail::BlocksGainCompensator compensator;
    std::vector<cv::Mat> grids{grid.clone()};
    compensator.setMatGains(grids);
    cv::Mat copy = image.clone(), wide;
    compensator.apply(0, {}, copy, cv::Mat());
    copy.convertTo(wide, CV_16S);
    return wide;
}

}  // namespace

TEST(ExposureGains, MatchTheCompensatorByteForByte) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A grid resized to the image (bilinear gains between its values), and grids of the image's
    // own size holding the values that decide a byte: halves (ties), saturation, 0 and below,
    // NaN, infinity and a product past 32 bits.
    cv::RNG rng(11);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(15, 2), cv::Size(16, 3), cv::Size(37, 5), cv::Size(203, 31)}) {
        cv::Mat image(size, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat coarse = (cv::Mat_<float>(2, 3) << 0.0f, 0.5f, 1.0f, 1.5f, 2.25f, 3.7f);
        cv::Mat picked(size, CV_32FC1);
        const float values[] = {0.5f, 1.5f, 2.5f, 1.0f, 0.25f, 4.0f, -1.0f, 0.0f, nan, inf, -inf, 3e7f, 1.0001f};
        for (int i = 0; i < static_cast<int>(picked.total()); ++i)
            picked.at<float>(i) = values[i % (sizeof values / sizeof values[0])];
        cv::Mat spread(size, CV_32FC1);
        rng.fill(spread, cv::RNG::UNIFORM, 0.0, 3.0);
        for (const cv::Mat& grid : {coarse, picked, spread}) {
            cv::Mat ours;
            applyGainsToSigned(image, gainsAtSize(grid, size), ours);
            const cv::Mat theirs = compensated(image, grid);
            ASSERT_EQ(ours.type(), CV_16SC3);
            EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0) << size << " grid " << grid.size();
        }
    }
    // Only the compensator's own kind of grid is taken, and only matching inputs are scaled.
    EXPECT_TRUE(gainsAtSize(cv::Mat(2, 2, CV_32FC3), {4, 4}).empty());
    cv::Mat out;
    EXPECT_THROW(applyGainsToSigned(cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 4, CV_32FC1), out), std::invalid_argument);
    EXPECT_THROW(applyGainsToSigned(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 5, CV_32FC1), out), std::invalid_argument);
}
