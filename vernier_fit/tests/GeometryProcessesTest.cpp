// Undistortion, triangulation, projection, reprojection errors and depth difference, checked
// against OpenCV's own functions called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <opencv2/calib3d.hpp>

#include "FeatureTestSupport.hpp"
#include "core/math/PointConversions.hpp"
#include "features/metrics/ComputeDepthDifferenceProcess.hpp"
#include "features/projection/ProjectPointsProcess.hpp"
#include "features/projection/ReprojectionErrorProcesses.hpp"
#include "solvers/TriangulatePointsProcess.hpp"
#include "solvers/UndistortPointsProcess.hpp"

namespace vrnf {
namespace {

// Feeds small hand-made inputs through the processes a factory creates and compares what they
// leave in their output members with worked numbers or a direct OpenCV call. The helpers build the
// inputs: points and 3D rows go into the sift slot, so a test can also check that the point and
// charuco slots stay empty. An output is read only after runAndWait, which blocks until the
// process has finished and rethrows its failure to the caller. Tests of both lens models walk the
// Distortion variant, whose index 0 is fisheye and index 1 perspective, and pick the OpenCV
// reference by that index.
const cv::Matx33d kCamera(820, 0, 640.5, 0, 810, 400.3, 0, 0, 1);

// PointStorage takes its three kinds in the order point, sift, charuco, so the middle argument is
// the one filled. Swapping the arguments would still compile, as all three have the same type.
std::shared_ptr<const PointStorage> siftPoints(std::vector<cv::Point2d> points) {
    return std::make_shared<const PointStorage>(std::vector<cv::Point2d>{}, std::move(points),
                                                std::vector<cv::Point2d>{});
}

// Expects one 3D point per row as three doubles. Assigning a cv::Mat shares its data instead of
// copying it, so changing the caller's matrix afterwards changes the process input too.
std::shared_ptr<const FeatureDependentMatrixStorage> siftMatrix(const cv::Mat& rows) {
    auto storage = std::make_shared<FeatureDependentMatrixStorage>();
    storage->sift = rows;
    return storage;
}

// Returns an empty string when nothing is thrown, so comparing with an expected message also fails
// if the process wrongly succeeds. Only errors raised by the run are caught; one thrown while the
// process is created would escape.
std::string messageOf(Process& process) {
    try {
        process.runAndWait();
    } catch(const std::exception& error) {
        return error.what();
    }
    return "";
}

// Spreads the pixels row by row with the outer ones exactly on the first and last pixel: 9 columns
// over a width of 1280 give steps of 1279 / 8 = 159.875, from 0 to 1279. Both counts must be at
// least 2, because a count of 1 divides zero by zero and yields NaN.
std::vector<cv::Point2d> gridPixels(int columns, int rows, cv::Size size) {
    std::vector<cv::Point2d> pixels;
    for(int j = 0; j < rows; ++j)
        for(int i = 0; i < columns; ++i)
            pixels.emplace_back(i * (size.width - 1.0) / (columns - 1), j * (size.height - 1.0) / (rows - 1));
    return pixels;
}

TEST(UndistortPoints, AgreesWithOpenCvOnBothModels) {
    const auto factory = test::makeFactory();
    const std::vector<cv::Point2d> pixels = gridPixels(9, 7, {1280, 800});
    PerspectiveDistortion perspective;
    // All 14 coefficients are non-zero, so one that is lost on the way to OpenCV shows up as a
    // difference in the results.
    perspective.coefficients = {-0.2, 0.05, 0.001, -0.0005, -0.01, 0.01, 0.002, 0.001, 0.0005, -0.0004, 0.0003,
                                0.0002, 0.001, -0.002};
    FisheyeDistortion fisheye{{0.03, -0.01, 0.002, -0.0005}};
    // Must match the 15 iterations and 1e-6 given to the process below. Undistortion is iterative,
    // so a different stopping rule would end at a slightly different point and miss the 1e-12
    // tolerance.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 15, 1e-6);
    for(const Distortion& distortion : {Distortion(perspective), Distortion(fisheye)}) {
        SCOPED_TRACE(distortion.index() == 0 ? "fisheye" : "perspective");
        // The leading true asks for normalized coordinates. The reference calls match this by
        // passing no new projection matrix, in which case OpenCV also leaves its result
        // normalized.
        auto process = factory->createUndistortPoints(test::makeCalibration(kCamera, distortion), siftPoints(pixels),
                                                      {true, 15, 1e-6});
        process->runAndWait();
        std::vector<cv::Point2d> expected;
        if(distortion.index() == 1) {
            cv::undistortPoints(pixels, expected, kCamera, cv::Mat(perspective.coefficients), cv::noArray(),
                                cv::noArray(), criteria);
        } else {
            cv::fisheye::undistortPoints(pixels, expected, kCamera, cv::Mat(fisheye.coefficients), cv::noArray(),
                                         cv::noArray(), criteria);
        }
        const auto result = matToPoints(process->undistorted->sift);
        // Stops the test on a size mismatch, since the loop below indexes the result by the
        // expected count and would otherwise read past its end.
        ASSERT_EQ(result->size(), expected.size());
        for(std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(cv::norm((*result)[i] - expected[i]), 0.0, 1e-12);
        EXPECT_TRUE(process->undistorted->point.empty());
        EXPECT_TRUE(process->undistorted->charuco.empty());
    }
}

TEST(UndistortPoints, ZeroDistortionAndPixelOutput) {
    const auto factory = test::makeFactory();
    const auto calibration = test::makeCalibration(kCamera, PerspectiveDistortion{});
    // With no distortion the normalized result is plain arithmetic: the origin gives (0 - 640.5) /
    // 820 = -0.781 for x, the principal point gives 0, and the far corner gives (1279 - 640.5) /
    // 820 = 0.779.
    const std::vector<cv::Point2d> pixels{{0, 0}, {640.5, 400.3}, {1279, 799}};
    auto normalized = factory->createUndistortPoints(calibration, siftPoints(pixels), {true, 15, 1e-6});
    normalized->runAndWait();
    // False asks for pixel output, which puts the camera matrix back on after undistortion.
    // Without distortion the two steps cancel and the input must return, up to rounding in
    // pixel-sized numbers, hence the looser 1e-9.
    auto unchanged = factory->createUndistortPoints(calibration, siftPoints(pixels), {false, 15, 1e-6});
    unchanged->runAndWait();
    const auto n = matToPoints(normalized->undistorted->sift);
    const auto p = matToPoints(unchanged->undistorted->sift);
    for(std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_NEAR((*n)[i].x, (pixels[i].x - 640.5) / 820, 1e-12);
        EXPECT_NEAR((*n)[i].y, (pixels[i].y - 400.3) / 810, 1e-12);
        EXPECT_NEAR(cv::norm((*p)[i] - pixels[i]), 0.0, 1e-9);
    }

    // An empty storage is valid input: the run must end without an exception and leave all three
    // matrices empty.
    auto empty = factory->createUndistortPoints(calibration, std::make_shared<const PointStorage>(), {});
    empty->runAndWait();
    EXPECT_TRUE(empty->undistorted->point.empty() && empty->undistorted->sift.empty() &&
                empty->undistorted->charuco.empty());
}

TEST(UndistortPoints, FisheyePointsThatDoNotComeBackAreNotFinite) {
    // A strongly negative k1 folds the model: points far out have no undistorted position.
    // OpenCV reports them as the finite (-1e6, -1e6); the process makes them NaN.
    const auto factory = test::makeFactory();
    // The distorted radius is theta * (1 - 0.6 * theta^2), which peaks at about 0.497 near theta =
    // 0.745. The pixel (700, 420) lies at radius 0.077 and can be inverted, while (5000, 4000)
    // lies near 6.9 and (-6000, 400) near 8.1, which no angle on the rising branch can reach.
    const auto calibration = test::makeCalibration(kCamera, FisheyeDistortion{{-0.6, 0.0, 0.0, 0.0}});
    const std::vector<cv::Point2d> pixels{{640.5, 400.3}, {700, 420}, {5000, 4000}, {-6000, 400}};
    std::vector<cv::Point2d> raw;
    cv::fisheye::undistortPoints(pixels, raw, kCamera, cv::Mat(std::vector<double>{-0.6, 0, 0, 0}), cv::noArray(),
                                 cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 15, 1e-6));
    // Pins down the OpenCV behaviour that the rest of the test builds on. If OpenCV marked failed
    // points differently, the test would stop here and point at the cause.
    ASSERT_EQ(raw[2], cv::Point2d(-1e6, -1e6)) << "OpenCV's stand-in for a failed point";
    // Both output modes are run because a failed point has to end as NaN whether or not the camera
    // matrix is applied to the result.
    for(const bool normalizedOutput : {true, false}) {
        auto process = factory->createUndistortPoints(calibration, siftPoints(pixels), {normalizedOutput, 15, 1e-6});
        process->runAndWait();
        const auto result = matToPoints(process->undistorted->sift);
        EXPECT_TRUE(std::isfinite((*result)[0].x) && std::isfinite((*result)[1].y));
        EXPECT_TRUE(std::isnan((*result)[2].x) && std::isnan((*result)[2].y));
        EXPECT_TRUE(std::isnan((*result)[3].x) && std::isnan((*result)[3].y));
        if(!normalizedOutput) {
            // The principal point is the one pixel here that distortion leaves in place, so it
            // alone can be compared with its input. The pixel (700, 420) is moved by k1.
            EXPECT_NEAR(cv::norm((*result)[0] - pixels[0]), 0.0, 1e-6);
        }
    }
}

TEST(TriangulatePoints, TwoCameraExampleAndOpenCv) {
    const auto factory = test::makeFactory();
    const auto first = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{});
    // A translation of -1 places the second camera at x = 1. The point (0.5, 1, 5) then appears at
    // 0.5 / 5 = 0.1 in the first view and (0.5 - 1) / 5 = -0.1 in the second, with y = 1 / 5 = 0.2
    // in both.
    const auto second = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{}, {}, {-1, 0, 0});
    auto process = factory->createTriangulatePoints(first, second, siftPoints({{0.1, 0.2}}), siftPoints({{-0.1, 0.2}}));
    process->runAndWait();
    // cv::Size is width before height, so this means one row of three columns: one point per row.
    ASSERT_EQ(process->points3d->sift.size(), cv::Size(3, 1));
    EXPECT_NEAR(process->points3d->sift.at<double>(0, 0), 0.5, 1e-12);
    EXPECT_NEAR(process->points3d->sift.at<double>(0, 1), 1.0, 1e-12);
    EXPECT_NEAR(process->points3d->sift.at<double>(0, 2), 5.0, 1e-12);
    EXPECT_TRUE(process->points3d->point.empty() && process->points3d->charuco.empty());

    // A turned second camera: the same numbers as cv::triangulatePoints called directly.
    const cv::Vec3d rvec(0.01, -0.02, 0.005), tvec(-0.075, 0.001, 0.002);
    const auto turned = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{}, rvec, tvec);
    const std::vector<cv::Point2d> a{{0.1, 0.05}, {-0.3, 0.2}, {0.25, -0.1}, {0, 0}, {0.4, 0.3}};
    const std::vector<cv::Point2d> b{{0.09, 0.052}, {-0.31, 0.21}, {0.24, -0.11}, {-0.01, 0.001}, {0.38, 0.29}};
    // Here the points go into the first slot, so the result has to appear under point while sift
    // stays empty. This shows that each kind is written back to its own slot.
    auto mixed = factory->createTriangulatePoints(first, turned, std::make_shared<const PointStorage>(a, std::vector<cv::Point2d>{}, std::vector<cv::Point2d>{}),
                                                  std::make_shared<const PointStorage>(b, std::vector<cv::Point2d>{}, std::vector<cv::Point2d>{}));
    mixed->runAndWait();
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    const cv::Matx34d p1(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    // Rotation and translation side by side, row by row. No camera matrix is multiplied in because
    // both calibrations use the identity, which makes the image points normalized already.
    const cv::Matx34d p2(r(0, 0), r(0, 1), r(0, 2), tvec[0], r(1, 0), r(1, 1), r(1, 2), tvec[1], r(2, 0), r(2, 1),
                         r(2, 2), tvec[2]);
    cv::Mat homogeneous;
    // OpenCV returns four homogeneous rows with one column per point, while the process returns
    // one row per point. The comparison therefore swaps the indices and divides by the fourth row.
    cv::triangulatePoints(p1, p2, a, b, homogeneous);
    ASSERT_EQ(mixed->points3d->point.size(), cv::Size(3, 5));
    EXPECT_TRUE(mixed->points3d->sift.empty());
    for(int i = 0; i < 5; ++i)
        for(int c = 0; c < 3; ++c)
            EXPECT_NEAR(mixed->points3d->point.at<double>(i, c),
                        homogeneous.at<double>(c, i) / homogeneous.at<double>(3, i), 1e-9);
}

TEST(TriangulatePoints, EmptyAndUnmatchedInputs) {
    const auto factory = test::makeFactory();
    const auto calibration = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{});
    // One point against none ends normally with an empty result and is not reported as unmatched,
    // so an empty side is a separate case from two differing non-empty counts.
    auto oneSideEmpty = factory->createTriangulatePoints(calibration, calibration, siftPoints({{0, 0}}),
                                                         std::make_shared<const PointStorage>());
    oneSideEmpty->runAndWait();
    EXPECT_TRUE(oneSideEmpty->points3d->sift.empty());

    // 4 against 5 points, with camera poses OpenCV would reject: the count check comes first.
    auto unmatched = factory->createTriangulatePoints(calibration, calibration, siftPoints(std::vector<cv::Point2d>(4)),
                                                      siftPoints(std::vector<cv::Point2d>(5)));
    EXPECT_EQ(messageOf(*unmatched), "Triangulation on unmatched number of points.");
    EXPECT_TRUE(unmatched->points3d->sift.empty());

    // Equal totals spread over different kinds: OpenCV refuses the kind, nothing crashes.
    const std::vector<cv::Point2d> three{{0.1, 0.1}, {0.2, 0.1}, {0.1, 0.3}};
    const auto second = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{}, {}, {-1, 0, 0});
    // The totals are 3 and 3, which passes the count check, but the point slot alone holds 3
    // against 0. The failure therefore comes from OpenCV as a cv::Exception and not with the
    // process's own message.
    auto mismatched = factory->createTriangulatePoints(
        calibration, second, std::make_shared<const PointStorage>(three, std::vector<cv::Point2d>{}, std::vector<cv::Point2d>{}),
        siftPoints(three));
    EXPECT_THROW(mismatched->runAndWait(), cv::Exception);
}

TEST(ProjectPoints, ExamplesAndOpenCv) {
    const auto factory = test::makeFactory();
    cv::Mat point = (cv::Mat_<double>(1, 3) << 1, 2, 4);
    auto simple = factory->createProjectPoints(test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{}),
                                               siftMatrix(point));
    // Keeps the storage pointer from before the run, so the later check can tell a storage that
    // was refilled from one that was replaced. Code that took the pointer early must still see the
    // results.
    const auto before = simple->projectedPoints;
    simple->runAndWait();
    ASSERT_EQ(simple->projectedPoints->sift->size(), 1u);
    EXPECT_NEAR((*simple->projectedPoints->sift)[0].x, 0.25, 1e-15);
    EXPECT_NEAR((*simple->projectedPoints->sift)[0].y, 0.5, 1e-15);
    EXPECT_EQ(simple->projectedPoints, before) << "the same storage object, new containers";
    EXPECT_TRUE(simple->projectedPoints->point->empty() && simple->projectedPoints->charuco->empty());

    // A point on the optical axis has radius zero, where the fisheye scale theta / r would be 0 /
    // 0. The expected result is the principal point, not NaN.
    cv::Mat onAxis = (cv::Mat_<double>(1, 3) << 0, 0, 3);
    auto fisheyeAxis = factory->createProjectPoints(test::makeCalibration(kCamera, FisheyeDistortion{}), siftMatrix(onAxis));
    fisheyeAxis->runAndWait();
    EXPECT_NEAR((*fisheyeAxis->projectedPoints->sift)[0].x, 640.5, 1e-12);
    EXPECT_NEAR((*fisheyeAxis->projectedPoints->sift)[0].y, 400.3, 1e-12);

    // Full models against OpenCV's projections with the row-major camera matrix.
    cv::Mat points = (cv::Mat_<double>(4, 3) << 0.1, 0.2, 2, -1, 0.5, 4, 2, -1, 6, 0.3, 0.3, 1);
    const cv::Vec3d rvec(0.05, -0.1, 0.02), tvec(0.1, -0.05, 0.3);
    PerspectiveDistortion perspective;
    perspective.coefficients = {-0.2, 0.05, 0.001, -0.0005, -0.01, 0.01, 0.002, 0.001, 0.0005, -0.0004, 0.0003,
                                0.0002, 0.001, -0.002};
    const FisheyeDistortion fisheye{{0.03, -0.01, 0.002, -0.0005}};
    for(const Distortion& distortion : {Distortion(perspective), Distortion(fisheye)}) {
        auto process = factory->createProjectPoints(test::makeCalibration(kCamera, distortion, rvec, tvec), siftMatrix(points));
        process->runAndWait();
        std::vector<cv::Point2d> expected;
        if(distortion.index() == 1) {
            cv::projectPoints(points, rvec, tvec, kCamera, cv::Mat(perspective.coefficients), expected);
        } else {
            // The fisheye function needs three-channel points, so the 4 x 3 matrix is viewed as
            // one row of four 3-channel elements without copying. It also takes the output before
            // the pose, unlike cv::projectPoints.
            cv::fisheye::projectPoints(points.reshape(3, 1), expected, rvec, tvec, kCamera, cv::Mat(fisheye.coefficients));
        }
        for(std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(cv::norm((*process->projectedPoints->sift)[i] - expected[i]), 0.0, 1e-9);
    }

    auto nothing = factory->createProjectPoints(test::makeCalibration(kCamera, fisheye), std::make_shared<FeatureDependentMatrixStorage>());
    // With no 3D points the run must leave the existing container in place, whereas a run with
    // points installs new ones.
    const auto untouched = nothing->projectedPoints->sift;
    nothing->runAndWait();
    EXPECT_EQ(nothing->projectedPoints->sift, untouched);
}

TEST(ReprojectionError, DistancesNormalizationAndMissingInputs) {
    const auto factory = test::makeFactory();
    const auto identity = test::makeCalibration(cv::Matx33d::eye(), PerspectiveDistortion{});
    cv::Mat origin = (cv::Mat_<double>(1, 3) << 0, 0, 1);
    // The point (0, 0, 1) projects to (0, 0) under the identity camera, so the error for the
    // measurement (3, 4) is sqrt(9 + 16) = 5.
    auto five = factory->createComputeReprojectionError(identity, siftPoints({{3, 4}}), siftMatrix(origin), false);
    five->runAndWait();
    ASSERT_EQ(five->errors->sift->size(), 1u);
    EXPECT_DOUBLE_EQ((*five->errors->sift)[0], 5.0);
    EXPECT_TRUE(five->errors->point->empty());

    cv::Mat point = (cv::Mat_<double>(1, 3) << 0.5, 0.25, 1);
    // The final true compares in normalized coordinates, where camera matrix and distortion must
    // play no part. The point gives 0.5 / 1 = 0.5 despite the strong coefficients; through kCamera
    // even an undistorted x would be 820 * 0.5 + 640.5 = 1050.5.
    auto normalized = factory->createComputeReprojectionError(
        test::makeCalibration(kCamera, FisheyeDistortion{{0.1, 0.1, 0, 0}}), siftPoints({{0.5, 0.25}}), siftMatrix(point), true);
    normalized->runAndWait();
    EXPECT_NEAR((*normalized->projectedPoints->sift)[0].x, 0.5, 1e-15);
    EXPECT_NEAR((*normalized->errors->sift)[0], 0.0, 1e-15);

    // Null inputs are accepted at creation and reported by the run, each with its own message.
    auto noMeasured = factory->createComputeReprojectionError(identity, nullptr, siftMatrix(origin), false);
    EXPECT_EQ(messageOf(*noMeasured), "Missing collected measured points.");
    auto no3d = factory->createComputeReprojectionError(identity, siftPoints({{3, 4}}), nullptr, false);
    EXPECT_EQ(messageOf(*no3d), "Missing 3d points to compute reprojection error.");
    // Two measurements against one 3D point leave the second without a projection, which must
    // raise an exception instead of yielding a shorter list.
    auto tooFew = factory->createComputeReprojectionError(identity, siftPoints({{3, 4}, {1, 1}}), siftMatrix(origin), false);
    EXPECT_THROW(tooFew->runAndWait(), std::out_of_range);

    auto stereoMissing = factory->createComputeStereoReprojectionError(identity, identity, siftPoints({{0, 0}}), nullptr);
    EXPECT_EQ(messageOf(*stereoMissing), "Missing inputs for stereo reprojection error computation.");
    // An empty storage differs from the null one above: it is not an error and produces no errors
    // for either camera, even though the other side holds a point.
    auto stereoEmpty = factory->createComputeStereoReprojectionError(identity, identity, std::make_shared<const PointStorage>(),
                                                                    siftPoints({{0, 0}}));
    stereoEmpty->runAndWait();
    EXPECT_EQ(stereoEmpty->errorsA->totalSize() + stereoEmpty->errorsB->totalSize(), 0u);
}

TEST(DepthDifference, IdenticalPairsAndFailures) {
    const auto factory = test::makeFactory();
    for(const bool fisheye : {false, true}) {
        const auto rig = test::makeRig(fisheye);
        const auto a = test::calibrationOf(rig.left);
        const auto b = test::calibrationOf(rig.right);
        // Comparing a camera pair with itself should give no difference at any depth, so the bound
        // only leaves room for numerical error.
        auto process = factory->createComputeDepthDifference(a, b, a, b, {1, 2, 5, 10});
        process->runAndWait();
        ASSERT_EQ(process->result().size(), 4u);
        for(const double difference : process->result()) EXPECT_LT(difference, 1e-4);

        // A second pair whose baseline is 1 % longer moves every depth by about 1 %.
        cv::Vec3d longer = rig.right.tvec * 1.01;
        const auto moved = test::makeCalibration(rig.right.cameraMatrix, b->distortion, rig.right.rvec, longer);
        auto shifted = factory->createComputeDepthDifference(a, b, a, moved, {1, 2, 5, 10});
        shifted->runAndWait();
        const std::vector<double> depths{1, 2, 5, 10};
        for(std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(shifted->result()[i] / depths[i], 0.01, 0.002);
    }
    const auto calibration = test::makeCalibration(kCamera, PerspectiveDistortion{});
    // An empty depth list is an error here, unlike empty point sets in the other processes, which
    // finish with empty results.
    auto empty = factory->createComputeDepthDifference(calibration, calibration, calibration, calibration, {});
    EXPECT_EQ(messageOf(*empty), "Error: testDepths is empty.");
    // Both cameras at one place: the depth points cannot be triangulated into a matching shape.
    auto unmatched = factory->createComputeDepthDifference(calibration, calibration, calibration, nullptr, {1});
    EXPECT_THROW(unmatched->runAndWait(), std::runtime_error);
}

}  // namespace
}  // namespace vrnf
