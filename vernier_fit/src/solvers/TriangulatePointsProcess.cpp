/*
 * Turns matched points of two cameras into world points with OpenCV's linear triangulation. The
 * constructor refuses null calibrations and storages, so run() can dereference them unchecked.
 * run() compares the total counts, builds one [R | t] per camera and then walks three parallel
 * arrays, whose equal order pairs each kind of A with the same kind of B and with its output in
 * points3d. No camera matrix or distortion is applied here, so the points have to be normalized
 * beforehand.
 */
#include "solvers/TriangulatePointsProcess.hpp"

#include <stdexcept>

#include <opencv2/calib3d.hpp>

#include "core/math/PointConversions.hpp"
#include "core/math/Utils.hpp"

namespace vrnf {

TriangulatePointsProcess::TriangulatePointsProcess(std::shared_ptr<IProcessFactory> factory,
                                                   std::shared_ptr<const CameraCalibration> calibrationA,
                                                   std::shared_ptr<const CameraCalibration> calibrationB,
                                                   std::shared_ptr<const PointStorage> pointsA,
                                                   std::shared_ptr<const PointStorage> pointsB)
    : factory(std::move(factory)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)),
      points3d(std::make_shared<FeatureDependentMatrixStorage>()) {
    // The parameters of the same names were moved from above and are null by now, so the checks
    // must go through this->.
    if(!this->calibrationA || !this->calibrationB) throw std::runtime_error("Triangulation needs both calibrations.");
    if(!this->pointsA || !this->pointsB) throw std::runtime_error("Triangulation needs both point storages.");
}

namespace {

// [R | t] of a pose, as a 3 x 4 row-major matrix.
cv::Mat projectionOf(const Utils& utils, const Pose& pose) {
    const Eigen::Matrix4d transform = utils.poseToMatrix(pose);
    cv::Mat projection(3, 4, CV_64F);
    for(int row = 0; row < 3; ++row)
        for(int column = 0; column < 4; ++column) projection.at<double>(row, column) = transform(row, column);
    return projection;
}

// A null and an empty list both become a matrix of 0 rows, which is what run() tests to skip a
// kind.
cv::Mat kindMatrix(const std::shared_ptr<std::vector<cv::Point2d>>& points) {
    if(!points || points->empty()) return cv::Mat();
    return pointsToMat(*points, false);
}

}  // namespace

Task TriangulatePointsProcess::run() {
    const std::size_t countA = pointsA->totalSize();
    const std::size_t countB = pointsB->totalSize();
    // An empty side is a success even against a non-empty one: 0 and 5 points leave points3d as
    // constructed, while 4 and 5 points throw below.
    if(countA == 0 || countB == 0) co_return Result<void>{};
    if(countA != countB) throw std::runtime_error("Triangulation on unmatched number of points.");

    const cv::Mat projectionA = projectionOf(*utils, calibrationA->pose);
    const cv::Mat projectionB = projectionOf(*utils, calibrationB->pose);
    const std::shared_ptr<std::vector<cv::Point2d>> kindsA[3] = {pointsA->point, pointsA->sift, pointsA->charuco};
    const std::shared_ptr<std::vector<cv::Point2d>> kindsB[3] = {pointsB->point, pointsB->sift, pointsB->charuco};
    cv::Mat* outputs[3] = {&points3d->point, &points3d->sift, &points3d->charuco};
    for(int kind = 0; kind < 3; ++kind) {
        const cv::Mat a = kindMatrix(kindsA[kind]);
        if(a.rows == 0) continue;
        const cv::Mat b = kindMatrix(kindsB[kind]);
        cv::Mat homogeneous;
        cv::triangulatePoints(projectionA, projectionB, a, b, homogeneous);
        cv::Mat euclidean;
        // The triangulation gives 4 x N homogeneous columns, so they are transposed to one point
        // per row. The conversion returns N x 1 with three channels, which the reshape below turns
        // into N x 3 with one.
        cv::convertPointsFromHomogeneous(homogeneous.t(), euclidean);
        *outputs[kind] = euclidean.reshape(1, euclidean.rows);
    }
    co_return Result<void>{};
}

}  // namespace vrnf
