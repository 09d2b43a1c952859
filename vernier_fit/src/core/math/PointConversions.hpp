#pragma once

#include "core/InternalApi.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "features/storage/FeatureDependentMatrixStorage.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

/// An N x 1 CV_64FC2 matrix of the points; with `copy` false it refers to the vector's memory.
VRNF_INTERNAL_API cv::Mat pointsToMat(const std::vector<cv::Point2d>& points, bool copy);
/// A copy of the points as an N x 1 CV_64FC2 matrix; an empty matrix for none.
VRNF_INTERNAL_API cv::Mat pointsToMat(const std::shared_ptr<std::vector<cv::Point2d>>& points);
/// The rows of a 2-channel matrix or of a 1-channel N x 2 matrix, of float or double.
VRNF_INTERNAL_API std::shared_ptr<std::vector<cv::Point2d>> matToPoints(const cv::Mat& matrix);
VRNF_INTERNAL_API std::shared_ptr<PointStorage> matsToPointStorage(const std::shared_ptr<FeatureDependentMatrixStorage>& matrices);
/// The points at the given indices, in index order. Throws std::out_of_range for an index past
/// the points: a match must never be made up.
VRNF_INTERNAL_API std::shared_ptr<std::vector<cv::Point2d>> gatherPoints(const std::shared_ptr<const std::vector<cv::Point2d>>& points,
                                                       const std::shared_ptr<const std::vector<uint64_t>>& indices);
/// For each side, the keypoint each match refers to, kind by kind.
VRNF_INTERNAL_API std::pair<std::shared_ptr<PointStorage>, std::shared_ptr<PointStorage>> makeMatchedPointStorages(
    const std::shared_ptr<const MatchStorage>& matches);

}  // namespace vrnf
