/*
 * Measures how far measured image points lie from the projections of their 3D points. The
 * single-camera process obtains a projection process from the factory, awaits it and takes
 * distances index by index. The stereo process first triangulates both point sets, then runs the
 * single-camera process once per camera on the same 3D points. Results are kept in public members,
 * which are meaningful after run() has finished.
 */
#include "features/projection/ReprojectionErrorProcesses.hpp"

#include <cmath>
#include <stdexcept>

#include "core/tasks/ProcessFactory.hpp"
#include "features/projection/ProjectPointsProcess.hpp"
#include "solvers/TriangulatePointsProcess.hpp"

namespace vrnf {

// The result members start as empty objects, so they can be read before the first run.
ComputeReprojectionErrorProcess::ComputeReprojectionErrorProcess(
    std::shared_ptr<IProcessFactory> factory, std::shared_ptr<const CameraCalibration> calibration,
    std::shared_ptr<const PointStorage> measuredPoints, std::shared_ptr<const FeatureDependentMatrixStorage> points3d,
    bool normalized)
    : factory(std::move(factory)),
      measuredPoints(std::move(measuredPoints)),
      points3d(std::move(points3d)),
      calibration(std::move(calibration)),
      normalized(normalized),
      projectedPoints(std::make_shared<const PointStorage>()),
      errors(std::make_shared<ScalarStorage>()) {}

Task ComputeReprojectionErrorProcess::run() {
    if(!measuredPoints) throw std::runtime_error("Missing collected measured points.");
    if(!points3d) throw std::runtime_error("Missing 3d points to compute reprojection error.");
    if(!calibration) throw std::runtime_error("Missing calibration to compute reprojection error.");
    std::shared_ptr<const CameraCalibration> working = calibration;
    if(normalized) {
        // The calibration is shared and const, so the changes go into a copy. Its pose stays,
        // which means the 3D points are still moved into this camera's frame before the division
        // by depth.
        auto identity = std::make_shared<CameraCalibration>(*calibration);
        identity->cameraMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // This replaces a fisheye model as well, so a normalized run takes the perspective branch
        // of the projection.
        identity->distortion = PerspectiveDistortion{};
        working = std::move(identity);
    }
    const std::unique_ptr<ProjectPointsProcess> projection = factory->createProjectPoints(working, points3d);
    co_await projection->run();
    projectedPoints = projection->projectedPoints;
    // Each run fills a new storage, so a holder of earlier errors keeps them unchanged.
    errors = std::make_shared<ScalarStorage>();

    const std::shared_ptr<std::vector<cv::Point2d>> measured[3] = {measuredPoints->point, measuredPoints->sift,
                                                                   measuredPoints->charuco};
    const std::shared_ptr<std::vector<cv::Point2d>> projected[3] = {projectedPoints->point, projectedPoints->sift,
                                                                    projectedPoints->charuco};
    std::shared_ptr<std::vector<double>>* outputs[3] = {&errors->point, &errors->sift, &errors->charuco};
    for(int kind = 0; kind < 3; ++kind) {
        auto distances = std::make_shared<std::vector<double>>();
        // Stands in for a null container. It is an lvalue like the other operand, so the
        // references below bind without copying a vector.
        const std::vector<cv::Point2d> none;
        const auto& m = measured[kind] ? *measured[kind] : none;
        const auto& p = projected[kind] ? *projected[kind] : none;
        distances->reserve(m.size());
        for(std::size_t i = 0; i < m.size(); ++i) {
            // Every measured point needs a projection: with 5 measured and 4 projected points,
            // at() throws std::out_of_range at i = 4. Surplus projections are ignored.
            const cv::Point2d& q = p.at(i);
            // Measured (13, 24) against projected (10, 20) gives sqrt(9 + 16) = 5.
            distances->push_back(std::sqrt((m[i].x - q.x) * (m[i].x - q.x) + (m[i].y - q.y) * (m[i].y - q.y)));
        }
        *outputs[kind] = std::move(distances);
        errors->updateContainerList();
    }
    co_return Result<void>{};
}

ComputeStereoReprojectionErrorProcess::ComputeStereoReprojectionErrorProcess(
    std::shared_ptr<IProcessFactory> factory, std::shared_ptr<const CameraCalibration> calibrationA,
    std::shared_ptr<const CameraCalibration> calibrationB, std::shared_ptr<const PointStorage> pointsA,
    std::shared_ptr<const PointStorage> pointsB)
    : factory(std::move(factory)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)),
      points3d(std::make_shared<const FeatureDependentMatrixStorage>()),
      errorsA(std::make_shared<const ScalarStorage>()),
      errorsB(std::make_shared<const ScalarStorage>()),
      projectedA(std::make_shared<const PointStorage>()),
      projectedB(std::make_shared<const PointStorage>()) {}

// The points of both cameras must already be undistorted and normalized, because the errors are
// requested in normalized form. Element i of pointsA and element i of pointsB have to be the same
// match, since one triangulated row i serves both comparisons.
Task ComputeStereoReprojectionErrorProcess::run() {
    if(!factory || !calibrationA || !calibrationB || !pointsA || !pointsB) {
        throw std::runtime_error("Missing inputs for stereo reprojection error computation.");
    }
    const std::unique_ptr<TriangulatePointsProcess> triangulation =
        factory->createTriangulatePoints(calibrationA, calibrationB, pointsA, pointsB);
    co_await triangulation->run();
    points3d = triangulation->points3d;
    // A null result and one without rows are treated alike; both skip the error processes.
    if(points3d && points3d->point.rows + points3d->sift.rows + points3d->charuco.rows > 0) {
        const std::unique_ptr<ComputeReprojectionErrorProcess> first =
            factory->createComputeReprojectionError(calibrationA, pointsA, points3d, true);
        // The cameras are handled one after the other; the second process is created only when the
        // first has finished.
        co_await first->run();
        errorsA = first->errors;
        projectedA = first->projectedPoints;
        const std::unique_ptr<ComputeReprojectionErrorProcess> second =
            factory->createComputeReprojectionError(calibrationB, pointsB, points3d, true);
        co_await second->run();
        errorsB = second->errors;
        projectedB = second->projectedPoints;
    } else {
        // Resetting all four results keeps a repeated run without 3D points from showing the
        // values of the previous one.
        errorsA = std::make_shared<const ScalarStorage>();
        errorsB = std::make_shared<const ScalarStorage>();
        projectedA = std::make_shared<const PointStorage>();
        projectedB = std::make_shared<const PointStorage>();
    }
    co_return Result<void>{};
}

}  // namespace vrnf
