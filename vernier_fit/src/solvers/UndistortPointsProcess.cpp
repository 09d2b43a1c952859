/*
 * Removes lens distortion from the pixel points of one camera. For each kind with points, run()
 * calls undistortToNormalized, which picks the OpenCV routine by the distortion model the
 * calibration holds, and maps the result back to pixels unless normalized output was asked for.
 * Fisheye failures become NaN before that mapping, because afterwards the marker value could no
 * longer be recognised. NaN survives the mapping, so a failed point stays visible in both kinds of
 * output.
 */
#include "solvers/UndistortPointsProcess.hpp"

#include <limits>
#include <stdexcept>

#include <opencv2/calib3d.hpp>

#include "core/math/PointConversions.hpp"

namespace vrnf {

UndistortPointsProcess::UndistortPointsProcess(std::shared_ptr<const CameraCalibration> calibration,
                                               std::shared_ptr<const PointStorage> points,
                                               const UndistortPointsParameters& parameters)
    : parameters(parameters),
      calibration(std::move(calibration)),
      points(std::move(points)),
      undistorted(std::make_shared<FeatureDependentMatrixStorage>()) {
    // Checks the members, since the parameters that hide them are null after the moves above.
    if(!this->calibration) throw std::runtime_error("Undistortion needs a calibration.");
    if(!this->points) throw std::runtime_error("Undistortion needs a point storage.");
}

namespace {

// OpenCV's fisheye undistortion reports a point it could not bring back as (-1e6, -1e6),
// a finite value every later check would take for a real point.
constexpr double fisheyeFailureMarker = -1000000.0;

// Expects an N x 1 CV_64FC2 matrix and edits it in place. Both coordinates must equal the marker,
// so a point with one coordinate at that value is kept.
void markUnconverged(cv::Mat& normalized) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for(int i = 0; i < normalized.rows; ++i) {
        auto& point = normalized.at<cv::Vec2d>(i, 0);
        if(point[0] == fisheyeFailureMarker && point[1] == fisheyeFailureMarker) point = cv::Vec2d(nan, nan);
    }
}

// Applies the camera matrix in place. With a focal length of 800, a centre of 320 and no skew, a
// normalized x of 0.1 becomes 0.1 * 800 + 320 = 400.
void toPixels(cv::Mat& normalized, const cv::Matx33d& camera) {
    for(int i = 0; i < normalized.rows; ++i) {
        auto& point = normalized.at<cv::Vec2d>(i, 0);
        const cv::Vec3d projected = camera * cv::Vec3d(point[0], point[1], 1.0);
        point = cv::Vec2d(projected[0] / projected[2], projected[1] / projected[2]);
    }
}

}  // namespace

cv::Matx33d rowMajorCameraMatrix(const CameraCalibration& calibration) {
    cv::Matx33d camera;
    // The calibration stores the matrix column by column: row 0, column 2, the principal point's
    // x, is read from index 2 * 3 + 0 = 6.
    for(int row = 0; row < 3; ++row)
        for(int column = 0; column < 3; ++column)
            camera(row, column) = calibration.cameraMatrix[static_cast<std::size_t>(column * 3 + row)];
    return camera;
}

cv::Mat undistortToNormalized(const CameraCalibration& calibration, const cv::Mat& pixels, int maxIterations,
                              double epsilon) {
    const cv::Mat cameraMatrix(rowMajorCameraMatrix(calibration));
    // The iteration stops at whichever limit is reached first, the count or the epsilon.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, maxIterations, epsilon);
    cv::Mat output;
    if(const auto* perspective = std::get_if<PerspectiveDistortion>(&calibration.distortion)) {
        // Wraps the calibration's own array without copying it, so this matrix must not outlive
        // the calibration. The cast is needed because cv::Mat takes a non-const pointer even for
        // data used as input.
        const cv::Mat coefficients(14, 1, CV_64F, const_cast<double*>(perspective->coefficients.data()));
        // Without a new camera matrix as the sixth argument OpenCV returns normalized coordinates,
        // not pixels.
        cv::undistortPoints(pixels, output, cameraMatrix, coefficients, cv::noArray(), cv::noArray(), criteria);
    } else if(const auto* fisheye = std::get_if<FisheyeDistortion>(&calibration.distortion)) {
        const cv::Mat coefficients(4, 1, CV_64F, const_cast<double*>(fisheye->coefficients.data()));
        cv::fisheye::undistortPoints(pixels, output, cameraMatrix, coefficients, cv::noArray(), cv::noArray(),
                                     criteria);
        // Brings the result to one two-channel point per row, the layout that markUnconverged and
        // toPixels index.
        output = output.reshape(2, static_cast<int>(output.total()));
        markUnconverged(output);
    } else {
        throw std::runtime_error("The distortion vector is of incompatible size.");
    }
    return output;
}

Task UndistortPointsProcess::run() {
    if(points->totalSize() == 0) co_return Result<void>{};
    const cv::Matx33d camera = rowMajorCameraMatrix(*calibration);
    cv::Mat* outputs[3] = {&undistorted->point, &undistorted->sift, &undistorted->charuco};
    const std::shared_ptr<std::vector<cv::Point2d>> containers[3] = {points->point, points->sift, points->charuco};
    for(int kind = 0; kind < 3; ++kind) {
        if(!containers[kind] || containers[kind]->empty()) continue;
        // Normalized first in both models, so failed points are told apart before any mapping.
        cv::Mat output = undistortToNormalized(*calibration, pointsToMat(*containers[kind], false),
                                               parameters.maxIterations, parameters.epsilon);
        if(!parameters.normalizedOutput) toPixels(output, camera);
        *outputs[kind] = output;
    }
    co_return Result<void>{};
}

}  // namespace vrnf
