#pragma once

#include "utility/InternalApi.hpp"
// Brute-force two-nearest-neighbour search of binary descriptors by Hamming distance.

#include <opencv2/core/mat.hpp>

#include <vector>

namespace tavk::impl {

/// The two rows of a train set nearest one query descriptor; -1 where the set has fewer rows.
struct NearestTwo {
    int first = -1, second = -1;
    int firstDistance = 0, secondDistance = 0;
};

/// The two nearest rows of `train` (CV_8UC1) to each row of `query` (CV_8UC1, as many columns).
/// On equal distances the lower row comes first, as OpenCV's 2-NN brute-force matcher orders
/// them, so the matches are the same as its.
TAVK_INTERNAL_API void nearestTwoHamming(const cv::Mat& query, const cv::Mat& train, std::vector<NearestTwo>& out);

}  // namespace tavk::impl
