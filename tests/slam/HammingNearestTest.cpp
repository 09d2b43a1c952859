/*
 * Runs a two-nearest-neighbour search under Hamming distance beside OpenCV's brute-force matcher
 * and compares indices as well as distances, so ties must resolve the same way in both. Seeded
 * random descriptors feed both searches, which keeps a failure repeatable. An empty train set is
 * checked separately, against the -1 that marks a missing neighbour.
 */
#include <gtest/gtest.h>

#include <opencv2/features2d.hpp>

#include "slam/HammingNearest.hpp"

namespace {

using tavk::impl::NearestTwo;
using tavk::impl::nearestTwoHamming;

// Descriptors from few distinct bit patterns, so that many distances tie: the order of equal
// distances decides which matches pass a ratio test.
cv::Mat descriptors(int rows, int cols, int patterns, unsigned seed) {
    cv::RNG rng(seed);
    cv::Mat palette(patterns, cols, CV_8UC1);
    rng.fill(palette, cv::RNG::UNIFORM, 0, 256);
    cv::Mat out(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r) {
        palette.row(rng.uniform(0, patterns)).copyTo(out.row(r));
        // About half the rows get one flipped bit, so two rows of the same pattern lie 0, 1 or 2
        // bits apart: near ties beside exact ones.
        if (rng.uniform(0, 2)) out.at<std::uint8_t>(r, rng.uniform(0, cols)) ^= std::uint8_t(1u << rng.uniform(0, 8));
    }
    return out;
}

TEST(HammingNearest, SameTwoNearestAsTheBruteForceMatcher) {
    struct Case {
        int queries, train, cols, patterns;
    };
    // ORB's 32 bytes, a size with a byte tail, a train set of one row, tie-heavy and random sets.
    for (const Case c : {Case{200, 300, 32, 5}, Case{200, 300, 32, 1000}, Case{50, 70, 13, 3}, Case{40, 1, 32, 2},
                         Case{0, 10, 32, 2}}) {
        SCOPED_TRACE(testing::Message() << c.queries << "x" << c.train << "x" << c.cols);
        // Different seeds give the two sets different palettes. In the first case, 300 train rows
        // from 5 patterns repeat each about 60 times, which produces the ties.
        const cv::Mat query = descriptors(c.queries, c.cols, c.patterns, 1),
                      train = descriptors(c.train, c.cols, c.patterns, 2);
        std::vector<std::vector<cv::DMatch>> knn;
        cv::BFMatcher(cv::NORM_HAMMING).knnMatch(query, train, knn, 2);
        std::vector<NearestTwo> got;
        nearestTwoHamming(query, train, got);
        ASSERT_EQ(got.size(), std::size_t(c.queries));
        for (int q = 0; q < c.queries; ++q) {
            const auto& want = knn[std::size_t(q)];
            const auto& n = got[std::size_t(q)];
            ASSERT_EQ(n.first, want[0].trainIdx) << q;
            EXPECT_EQ(n.firstDistance, int(want[0].distance)) << q;
            // A single train row yields one match per query, so the second index must be -1; its
            // distance is left unchecked.
            if (want.size() < 2) {
                EXPECT_EQ(n.second, -1) << q;
            } else {
                EXPECT_EQ(n.second, want[1].trainIdx) << q;
                EXPECT_EQ(n.secondDistance, int(want[1].distance)) << q;
            }
        }
    }
}

TEST(HammingNearest, AnEmptyTrainSetHasNoNeighbours) {
    std::vector<NearestTwo> got;
    nearestTwoHamming(descriptors(3, 32, 2, 1), cv::Mat(0, 32, CV_8UC1), got);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& n : got) EXPECT_TRUE(n.first == -1 && n.second == -1);
}

}  // namespace
