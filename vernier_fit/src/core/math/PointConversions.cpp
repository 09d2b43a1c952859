/*
 * Converts image points between vectors and OpenCV matrices, and turns index-based matches into
 * matched point lists. For matches, each side's keypoints are looked up through that side's
 * indices, separately for the three kinds of point, so that row i of one side belongs with row i
 * of the other. Absent inputs mostly become empty results, while malformed matrices and indices
 * out of range throw.
 */
#include "core/math/PointConversions.hpp"

#include <stdexcept>
#include <string>

namespace vrnf {

cv::Mat pointsToMat(const std::vector<cv::Point2d>& points, bool copy) {
    const int rows = static_cast<int>(points.size());
    if(rows == 0) return cv::Mat(0, 1, CV_64FC2);
    // The matrix header takes a non-const pointer, hence the cast. Without the clone below, the
    // vector must outlive the matrix and must not reallocate, and writes to the matrix would
    // change the points.
    const cv::Mat view(rows, 1, CV_64FC2, const_cast<cv::Point2d*>(points.data()));
    return copy ? view.clone() : view;
}

cv::Mat pointsToMat(const std::shared_ptr<std::vector<cv::Point2d>>& points) {
    if(!points || points->empty()) return cv::Mat();
    return pointsToMat(*points, true);
}

std::shared_ptr<std::vector<cv::Point2d>> matToPoints(const cv::Mat& matrix) {
    auto points = std::make_shared<std::vector<cv::Point2d>>();
    if(matrix.empty()) return points;
    cv::Mat rows;
    if(matrix.channels() == 2) {
        // Reshaping to a different number of rows needs continuous memory, so a submatrix with
        // gaps between its rows is cloned first. A 2 x 3 matrix of two channels becomes 6 rows,
        // read row by row.
        const cv::Mat continuous = matrix.isContinuous() ? matrix : matrix.clone();
        rows = continuous.reshape(2, static_cast<int>(continuous.total()));
    } else if(matrix.channels() == 1 && matrix.cols == 2) {
        rows = matrix;
    } else {
        throw std::runtime_error("Expected point matrix with 2 channels or 2 columns.");
    }
    points->reserve(static_cast<std::size_t>(rows.rows));
    // Two interleaved channels and two adjacent columns have the same layout within a row, so the
    // loops below serve both input shapes.
    if(rows.depth() == CV_64F) {
        for(int i = 0; i < rows.rows; ++i) {
            const double* row = rows.ptr<double>(i);
            points->emplace_back(row[0], row[1]);
        }
    } else if(rows.depth() == CV_32F) {
        for(int i = 0; i < rows.rows; ++i) {
            const float* row = rows.ptr<float>(i);
            points->emplace_back(static_cast<double>(row[0]), static_cast<double>(row[1]));
        }
    } else {
        throw std::runtime_error("Expected floating-point point matrix.");
    }
    return points;
}

std::shared_ptr<PointStorage> matsToPointStorage(const std::shared_ptr<FeatureDependentMatrixStorage>& matrices) {
    auto storage = std::make_shared<PointStorage>();
    if(!matrices) return storage;
    storage->point = matToPoints(matrices->point);
    storage->updateContainerList();
    storage->sift = matToPoints(matrices->sift);
    storage->updateContainerList();
    storage->charuco = matToPoints(matrices->charuco);
    storage->updateContainerList();
    return storage;
}

std::shared_ptr<std::vector<cv::Point2d>> gatherPoints(const std::shared_ptr<const std::vector<cv::Point2d>>& points,
                                                       const std::shared_ptr<const std::vector<uint64_t>>& indices) {
    auto gathered = std::make_shared<std::vector<cv::Point2d>>();
    if(!indices) return gathered;
    gathered->reserve(indices->size());
    // A null point list counts as having no points: an empty index list still succeeds, while a
    // single index throws.
    const std::size_t available = points ? points->size() : 0;
    for(const uint64_t index : *indices) {
        if(index >= available) {
            throw std::out_of_range("Match index " + std::to_string(index) + " is past the " +
                                    std::to_string(available) + " keypoints of its image.");
        }
        gathered->push_back((*points)[index]);
    }
    return gathered;
}

std::pair<std::shared_ptr<PointStorage>, std::shared_ptr<PointStorage>> makeMatchedPointStorages(
    const std::shared_ptr<const MatchStorage>& matches) {
    if(!matches) {
        auto empty = std::make_shared<PointStorage>();
        // Both sides share one storage object here, so a change made through one is visible
        // through the other. With matches present the two are separate.
        return {empty, empty};
    }
    auto out1 = std::make_shared<PointStorage>();
    auto out2 = std::make_shared<PointStorage>();
    const auto gatherSide = [](const std::shared_ptr<const FeatureStorage>& features,
                               const std::shared_ptr<const IndexStorage>& indices, PointStorage& out) {
        // Missing features or indices are replaced by empty storages. Missing indices give no
        // points, whereas indices without keypoints to refer to make gatherPoints throw.
        const std::shared_ptr<const PointStorage> keypoints =
            features && features->keypoints ? std::shared_ptr<const PointStorage>(features->keypoints)
                                            : std::make_shared<const PointStorage>();
        const std::shared_ptr<const IndexStorage> index = indices ? indices : std::make_shared<const IndexStorage>();
        out.point = gatherPoints(keypoints->point, index->point);
        out.sift = gatherPoints(keypoints->sift, index->sift);
        out.charuco = gatherPoints(keypoints->charuco, index->charuco);
        out.updateContainerList();
    };
    gatherSide(matches->features1, matches->indices1, *out1);
    gatherSide(matches->features2, matches->indices2, *out2);
    return {out1, out2};
}

}  // namespace vrnf
