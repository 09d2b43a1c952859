/*
 * Turns stored 3D points into image points with OpenCV, separately for the point, SIFT and ChArUco
 * kinds. Both constructors only fill the pose, camera matrix and distortion fields; the projection
 * happens in run(), which picks the OpenCV model from the distortion variant. Row i of an input
 * matrix becomes element i of the output vector of the same kind, and callers that compare by
 * index rely on this.
 */
#include "features/projection/ProjectPointsProcess.hpp"

#include <stdexcept>

#include <opencv2/calib3d.hpp>

namespace vrnf {

namespace {
// A cv::Mat built on a foreign pointer is only a view, so the clone is what lets the result
// outlive the calibration.
cv::Mat column3(const std::array<double, 3>& values) { return cv::Mat(3, 1, CV_64F, const_cast<double*>(values.data())).clone(); }
}  // namespace

ProjectPointsProcess::ProjectPointsProcess(const std::shared_ptr<const CameraCalibration>& calibration,
                                           std::shared_ptr<const FeatureDependentMatrixStorage> points)
    : points(std::move(points)), projectedPoints(std::make_shared<PointStorage>()) {
    if(!calibration) throw std::runtime_error("Projection needs a calibration.");
    rvec = column3(calibration->pose.rotation);
    tvec = column3(calibration->pose.translation);
    // Stored column-major: its transpose read row-major is the ordinary camera matrix.
    cameraMatrix = cv::Mat(3, 3, CV_64F, const_cast<double*>(calibration->cameraMatrix.data())).t();
    distortion = calibration->distortion;
}

ProjectPointsProcess::ProjectPointsProcess(std::shared_ptr<const FeatureDependentMatrixStorage> points,
                                           const cv::Mat& rvec, const cv::Mat& tvec, const cv::Mat& cameraMatrix,
                                           const Distortion& distortion)
    : points(std::move(points)),
      rvec(rvec),
      tvec(tvec),
      cameraMatrix(cameraMatrix),
      distortion(distortion),
      projectedPoints(std::make_shared<PointStorage>()) {}

Task ProjectPointsProcess::run() {
    if(!points) throw std::runtime_error("Projection needs 3D points.");
    const cv::Mat* inputs[3] = {&points->point, &points->sift, &points->charuco};
    // An unset matrix has zero rows and counts as empty. With nothing to project, the present
    // containers stay in place and the distortion is not examined.
    if(inputs[0]->rows + inputs[1]->rows + inputs[2]->rows == 0) co_return Result<void>{};
    std::shared_ptr<std::vector<cv::Point2d>>* outputs[3] = {&projectedPoints->point, &projectedPoints->sift,
                                                            &projectedPoints->charuco};
    if(const auto* perspective = std::get_if<PerspectiveDistortion>(&distortion)) {
        const cv::Mat coefficients = cv::Mat(14, 1, CV_64F, const_cast<double*>(perspective->coefficients.data())).clone();
        for(int kind = 0; kind < 3; ++kind) {
            auto projected = std::make_shared<std::vector<cv::Point2d>>();
            // An empty kind skips OpenCV but still receives a new empty vector, so no result of an
            // earlier run remains.
            if(inputs[kind]->rows > 0) {
                cv::projectPoints(*inputs[kind], rvec, tvec, cameraMatrix, coefficients, *projected, cv::noArray(), 0);
            }
            *outputs[kind] = std::move(projected);
            // The list holds its own shared pointers and would otherwise keep the replaced vector.
            projectedPoints->updateContainerList();
        }
    } else if(const auto* fisheye = std::get_if<FisheyeDistortion>(&distortion)) {
        const cv::Mat coefficients = cv::Mat(4, 1, CV_64F, const_cast<double*>(fisheye->coefficients.data())).clone();
        for(int kind = 0; kind < 3; ++kind) {
            auto projected = std::make_shared<std::vector<cv::Point2d>>();
            if(inputs[kind]->rows > 0) {
                const cv::Mat continuous = inputs[kind]->isContinuous() ? *inputs[kind] : inputs[kind]->clone();
                // The fisheye function wants three-channel points: 5 x 3 single-channel values
                // become 1 x 5 with three channels. Changing the row count needs continuous
                // memory, hence the clone above for a matrix with gaps between rows.
                cv::fisheye::projectPoints(continuous.reshape(3, 1), *projected, rvec, tvec, cameraMatrix, coefficients,
                                           0, cv::noArray());
            }
            *outputs[kind] = std::move(projected);
            projectedPoints->updateContainerList();
        }
    } else {
        throw std::runtime_error("The distortion vector is of incompatible size.");
    }
    co_return Result<void>{};
}

}  // namespace vrnf
