/*
 * Measures how far a change of calibration moves reconstructed points: points on the z axis are
 * projected with one camera pair, then undistorted and triangulated with another, and the distance
 * from each starting point is kept. Every stage is a process made by the factory and works on the
 * output of the stage before, so the stages are awaited in order, while the two cameras of a stage
 * run together through whenAll.
 */
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"

#include <stdexcept>

#include "core/math/PointConversions.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "features/projection/ProjectPointsProcess.hpp"
#include "solvers/TriangulatePointsProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {

ComputeDepthDifferenceProcess::ComputeDepthDifferenceProcess(std::shared_ptr<IProcessFactory> factory,
                                                             std::shared_ptr<const CameraCalibration> calibrationA1,
                                                             std::shared_ptr<const CameraCalibration> calibrationA2,
                                                             std::shared_ptr<const CameraCalibration> calibrationB1,
                                                             std::shared_ptr<const CameraCalibration> calibrationB2,
                                                             std::vector<double> testDepths)
    : factory(std::move(factory)),
      calibrationA1(std::move(calibrationA1)),
      calibrationA2(std::move(calibrationA2)),
      calibrationB1(std::move(calibrationB1)),
      calibrationB2(std::move(calibrationB2)),
      testDepths(std::move(testDepths)) {}

Task ComputeDepthDifferenceProcess::run() {
    if(testDepths.empty()) throw std::runtime_error("Error: testDepths is empty.");
    const int count = static_cast<int>(testDepths.size());
    cv::Mat truth = cv::Mat::zeros(count, 3, CV_64F);
    // x and y stay zero, so a test depth of 2 becomes the row (0, 0, 2), and row i stands for
    // testDepths[i].
    for(int i = 0; i < count; ++i) truth.at<double>(i, 2) = testDepths[static_cast<std::size_t>(i)];
    auto testPoints = std::make_shared<FeatureDependentMatrixStorage>();
    testPoints->sift = truth;

    const std::unique_ptr<ProjectPointsProcess> project1 = factory->createProjectPoints(calibrationA1, testPoints);
    const std::unique_ptr<ProjectPointsProcess> project2 = factory->createProjectPoints(calibrationA2, testPoints);
    co_await whenAll(project1->run(), project2->run());

    const UndistortPointsParameters undistortion{true, 15, 1e-6};
    // projectedPoints is handed over at creation, so both projections must be complete before
    // these processes are built.
    const std::unique_ptr<UndistortPointsProcess> undistort1 =
        factory->createUndistortPoints(calibrationB1, project1->projectedPoints, undistortion);
    const std::unique_ptr<UndistortPointsProcess> undistort2 =
        factory->createUndistortPoints(calibrationB2, project2->projectedPoints, undistortion);
    co_await whenAll(undistort1->run(), undistort2->run());

    const std::unique_ptr<TriangulatePointsProcess> triangulation =
        factory->createTriangulatePoints(calibrationB1, calibrationB2, matsToPointStorage(undistort1->undistorted),
                                         matsToPointStorage(undistort2->undistorted));
    co_await triangulation->run();

    const cv::Mat& reconstructed = triangulation->points3d->sift;
    // The loop below subtracts row by row and needs one 3D point per depth. Throwing here leaves
    // depthDifferences as an earlier run filled it.
    if(reconstructed.rows != truth.rows || reconstructed.cols != truth.cols) {
        throw std::runtime_error("Error: triangulated points shape mismatch.");
    }
    depthDifferences.clear();
    depthDifferences.reserve(testDepths.size());
    for(int i = 0; i < count; ++i) {
        // The distance covers all three coordinates, not just z: depth 2 reconstructed as (0.003,
        // 0, 2.004) gives sqrt(0.003² + 0.004²) = 0.005.
        depthDifferences.push_back(cv::norm(reconstructed.row(i) - truth.row(i), cv::NORM_L2));
    }
    co_return Result<void>{};
}

}  // namespace vrnf
