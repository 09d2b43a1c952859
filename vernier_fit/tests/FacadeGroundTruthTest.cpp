// The facade end to end on rigs of known geometry: stores made from a rendered scene's geometry
// (and, once, from rendered images through loadStereoImagePair) must give back the true
// relative poses, and refuse planar scenes and thin data with the right codes.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "FacadeTestSupport.hpp"
#include "vrnf/ErrorCodes.hpp"

namespace vrnf {
namespace {

namespace scene = tavk::emulator::scene;
using test::StoreOptions;
using Pose = std::pair<Eigen::Matrix3d, Eigen::Vector3d>;

// Both limits are in degrees and expectNearTruth multiplies them by its scale: 1.5 gives 0.045 and
// 0.75, 2.0 gives 0.06 and 1.0.
constexpr double rotationToleranceDeg = 0.03;
constexpr double directionToleranceDeg = 0.5;

// The scene is built on the first call and then shared by reference. It is const, so no test can
// change what another one sees.
const scene::SyntheticScene& depthScene() {
    static const scene::SyntheticScene world = test::sharedDepthScene();
    return world;
}

/// A plane 200 m away: every ray pair meets at far less than the least parallax.
const scene::SyntheticScene& distantPlane() {
    // The lambda runs once, so the plane can be added to a mutable scene before it becomes const.
    // With cameras 0.075 m apart, rays meeting at 200 m differ by about 0.075 / 200 = 0.000375
    // rad, or 0.02 degrees.
    static const scene::SyntheticScene world = [] {
        scene::SyntheticScene plane;
        plane.addPlane({{-600, -400, 200}, {1200, 0, 0}, {0, 800, 0},
                        scene::SyntheticScene::noiseTexture({1200, 800}, 21)});
        return plane;
    }();
    return world;
}

/// A facade with one device whose sensors start from the given (current) calibrations.
struct Rig {
    // The facade must stay declared before the device, because members are initialised in
    // declaration order and the device comes from facade.addDevice().
    VernierFit facade;
    std::shared_ptr<Device> device = facade.addDevice();
    std::vector<std::shared_ptr<CameraSensorHandle>> sensors;

    // The camera passed in is what the facade believes, not the truth. Tests pass a turned or
    // shifted camera here and store matches made with the true one, and the gap between the two is
    // what a solve has to find.
    std::shared_ptr<CameraSensorHandle> add(const scene::Camera& current) {
        sensors.push_back(facade.addSensor(device, test::handleOf(current), Resolution{1280, 800}));
        return sensors.back();
    }
};

void expectNearTruth(const CameraCalibrationHandle& solvedA, const CameraCalibrationHandle& solvedB,
                     const scene::Camera& trueA, const scene::Camera& trueB, double scale = 1.0) {
    // Only the pose of B relative to A is compared, because matches between two cameras say
    // nothing about where the pair stands in the world. The translation is judged by direction
    // alone, so a wrong baseline length passes here and needs a check of its own.
    const auto [rotation, direction] =
        test::relativeErrorsDeg(test::relative(test::poseOf(solvedA), test::poseOf(solvedB)),
                                test::relative(test::poseOf(trueA), test::poseOf(trueB)));
    EXPECT_LT(rotation, rotationToleranceDeg * scale);
    EXPECT_LT(direction, directionToleranceDeg * scale);
}

const test::ThreeSensorRig& truth() {
    static const test::ThreeSensorRig rig = test::makeThreeSensorRig();
    return rig;
}

// The same stored matches are solved twice, by the facade and by OpenCV, so that an error shared
// by the rig helpers and the facade does not go unnoticed.
TEST(FacadeGroundTruth, PairSearchRecoversATurnedCameraAndAgreesWithOpenCv) {
    const auto& rig = truth();
    for(const double turn : {0.2, 0.5}) {
        SCOPED_TRACE(turn);
        Rig setup;
        const auto left = setup.add(rig.left);
        // The facade gets the turned camera, while the matches on the next line come from the true
        // one. The search therefore has to undo the turn.
        const auto right = setup.add(test::turned(rig.right, cv::normalize(cv::Vec3d(0.3, 1.0, 0.2)), turn));
        test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right, StoreOptions{});

        const auto found = setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {});
        ASSERT_EQ(found.code, 0u) << getStringFromErrCode(found.code);
        ASSERT_TRUE(found.value.newCalibrationA && found.value.newCalibrationB);
        expectNearTruth(*found.value.newCalibrationA, *found.value.newCalibrationB, rig.left, rig.right);
        EXPECT_GT(found.value.dataConfidence, 0.0);
        const CalibrationDifference& difference = *found.value.difference;
        const float largest = *std::max_element(difference.rotationChange.begin(), difference.rotationChange.end());
        // The axis has a y part of about 0.94 of its length, so a turn of 0.5 should show a
        // largest component near 0.47, well above the 0.25 asked for. The margin leaves room for
        // solver noise.
        EXPECT_GT(largest, turn * 0.5);
        EXPECT_EQ(difference.depthErrorDifference.size(), 4u);
        EXPECT_LT(difference.sampsonErrorNew, difference.sampsonErrorCurrent);
        // The calibrations in force are handed back unchanged and the store is not touched.
        EXPECT_EQ(detail::HandleAccess::calibration(*found.value.previousCalibrationB),
                  detail::HandleAccess::calibration(*setup.facade.getCalibration(right)));

        // OpenCV's own estimate from the same stored matches lands on the same pose.
        const auto& store = detail::FacadeAccess::world(setup.facade);
        // Both calls name left first and right second. The order matters, as the pose recovered
        // below leads from the first set of points to the second and is compared with B relative
        // to A.
        const auto [pointsA, pointsB] = collectMatchedPoints(detail::HandleAccess::sensor(*left),
                                                             detail::HandleAccess::sensor(*right),
                                                             store->measurementPairs(detail::HandleAccess::sensor(*left),
                                                                                     detail::HandleAccess::sensor(*right)));
        // MAGSAC++ with a fixed seed: the same estimate whatever ran before.
        cv::UsacParams usac;
        usac.confidence = 0.9999;
        usac.maxIterations = 5000;
        usac.loMethod = cv::LOCAL_OPTIM_SIGMA;
        usac.score = cv::SCORE_METHOD_MAGSAC;
        usac.randomGeneratorState = 0x5eed;
        // The points are used with identity camera matrices, so the threshold is in normalised
        // units: 1 / 820 is about 0.00122, one pixel at a focal length of 820 pixels.
        usac.threshold = 1.0 / 820.0;
        // In a parallel run the timing of the threads could change the estimate in spite of the
        // fixed seed.
        usac.isParallel = false;
        cv::Mat inliers;
        const cv::Mat E = cv::findEssentialMat(*pointsA->sift, *pointsB->sift, cv::Mat::eye(3, 3, CV_64F),
                                               cv::Mat::eye(3, 3, CV_64F), cv::noArray(), cv::noArray(), inliers, usac);
        cv::Mat R;
        cv::Mat t;
        // findEssentialMat may stack several 3x3 candidates, so only the first three rows are
        // used. Focal length 1 and principal point (0, 0) fit the normalised points. Of the four
        // poses an essential matrix allows, recoverPose keeps the one that puts the points in
        // front of both cameras, counting only those the mask marks as inliers.
        cv::recoverPose(E.rowRange(0, 3), *pointsA->sift, *pointsB->sift, R, t, 1.0, cv::Point2d(0, 0), inliers);
        Eigen::Matrix3d Re;
        Eigen::Vector3d te;
        for(int i = 0; i < 3; ++i) {
            // recoverPose gives a translation of unit length, so it can be compared with the
            // facade's result by direction but not by length.
            te[i] = t.at<double>(i);
            for(int j = 0; j < 3; ++j) Re(i, j) = R.at<double>(i, j);
        }
        // The facade's answer is reduced to B relative to A first, the form in which OpenCV gives
        // its pose. The limits below come to 0.06 degrees for the rotation and 2 degrees for the
        // direction.
        const auto [fromOpenCv, directionFromOpenCv] = test::relativeErrorsDeg(
            test::relative(test::poseOf(*found.value.newCalibrationA), test::poseOf(*found.value.newCalibrationB)),
            Pose{Re, te});
        // OpenCV's five-point estimate is less precise than the Sampson solve: it agrees within
        // twice the tolerances on the rotation and four times on the baseline direction.
        EXPECT_LT(fromOpenCv, 2 * rotationToleranceDeg);
        EXPECT_LT(directionFromOpenCv, 4 * directionToleranceDeg);

        // The search did not put its result in force, so this check still meets the turned camera
        // and reports code 0. With the true calibration in force the next test gets 0xA9000 from
        // the same call.
        const auto checked = setup.facade.checkCalibration(left, right, PerformanceMode::DEFAULT);
        EXPECT_EQ(checked.code, 0u);
        EXPECT_EQ(checked.value.depthErrorDifference.size(), 4u);
    }
}

TEST(FacadeGroundTruth, TruthInForceIsInsignificantExceptWhenChecksAreSkipped) {
    const auto& rig = truth();
    Rig setup;
    const auto left = setup.add(rig.left);
    const auto right = setup.add(rig.right);
    // Noise of only 0.05 px keeps the solver's own scatter below the significance limits. Noisier
    // matches could move the result far enough to look like a real change.
    test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right, StoreOptions{.noisePx = 0.05});

    const auto found = setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {});
    // The solve itself succeeds, but the result is too close to the calibration in force to count
    // as new, and the code says so. The streamed values show which change was too large if this
    // ever fails.
    EXPECT_EQ(found.code, 0xA9000u) << found.value.difference->rotationChange[0] << " "
                                    << found.value.difference->rotationChange[1] << " "
                                    << found.value.difference->rotationChange[2] << " "
                                    << ::testing::PrintToString(found.value.difference->depthErrorDifference);
    ASSERT_TRUE(found.value.newCalibrationA && found.value.newCalibrationB) << "a warning still carries the result";
    expectNearTruth(*found.value.newCalibrationA, *found.value.newCalibrationB, rig.left, rig.right);
    EXPECT_EQ(setup.facade.checkCalibration(left, right, PerformanceMode::DEFAULT).code, 0xA9000u);

    const auto listed = setup.facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, false, {}, false, {});
    EXPECT_EQ(listed.code, 0u) << "a pairwise warning does not reach the list's code";

    // The data are the same as before, so the change is just as small. Code 0 instead of 0xA9000
    // shows that this mode leaves out the significance test.
    const auto skipped = setup.facade.findNewCalibration(left, right, PerformanceMode::SKIP_CHECKS, false, {});
    EXPECT_EQ(skipped.code, 0u);
    EXPECT_TRUE(skipped.value.newCalibrationA);
}

TEST(FacadeGroundTruth, ThinOrOneSidedDataAndPlanarScenesAreRefused) {
    const auto& rig = truth();
    // The facade starts from a camera turned by 0.3 degrees so that the modes which accept the
    // data return plain 0. Starting from the truth, they could answer 0xA9000 and blur what is
    // tested.
    const scene::Camera turnedRight = test::turned(rig.right, {0, 1, 0}, 0.3);
    {
        // Each block has its own facade, so matches stored for one case cannot fill up the data of
        // the next.
        Rig setup;
        const auto left = setup.add(rig.left);
        const auto right = setup.add(turnedRight);
        // At most 500 * 3 = 1500 matches are stored, spread over the image as usual, so the number
        // of points is what the default mode objects to.
        test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right,
                           StoreOptions{.pointsPerTimestamp = 500, .timestamps = 3});
        EXPECT_EQ(setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {}).code, 0xE9000u);
        // Mode 2 asks for fewer points: the same store is enough there.
        EXPECT_EQ(setup.facade.findNewCalibration(left, right, PerformanceMode::OPTIMIZE_SPEED, false, {}).code, 0u);
    }
    {
        Rig setup;
        const auto left = setup.add(rig.left);
        const auto right = setup.add(turnedRight);
        // The matches keep to a strip at one side, from 0 to 0.35 in x, while their number stays
        // at the default. This separates the coverage refusal from the one for too few points.
        test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right,
                           StoreOptions{.xFrom = 0.0, .xTo = 0.35});
        EXPECT_EQ(setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {}).code, 0xE9001u);
        // Asked directly, coverage is only measured: the call succeeds with code 0 although the
        // value is low. Refusing data with low coverage is left to the search, which answered
        // 0xE9001 above.
        const auto coverage = setup.facade.computeCoverage(left, right, PerformanceMode::DEFAULT);
        EXPECT_EQ(coverage.code, 0u);
        EXPECT_LT(coverage.value.meanCoverage, 70.0);
        // No coverage requirement in mode 1.
        EXPECT_EQ(setup.facade.findNewCalibration(left, right, PerformanceMode::STATIC_SCENERY, false, {}).code, 0u);
    }
    {
        Rig setup;
        const auto left = setup.add(rig.left);
        const auto right = setup.add(turnedRight);
        // The default options give enough well spread matches on the depth scene, so here the
        // flat, distant scene is the only reason for the refusal.
        test::storeMatches(setup.facade, left, right, distantPlane(), rig.left, rig.right, StoreOptions{});
        EXPECT_EQ(setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {}).code, 0xE900Cu);
    }
}

TEST(FacadeGroundTruth, ThreeSensorsOfOneDeviceAlongTheirTree) {
    const auto& rig = truth();
    Rig setup;
    const auto left = setup.add(rig.left);
    // Left starts at the truth, while right and colour are turned by different amounts about
    // different axes, so a result swapped between sensors would show up in the comparisons below.
    const auto right = setup.add(test::turned(rig.right, cv::normalize(cv::Vec3d(0.2, 1.0, 0.1)), 0.3));
    const auto colour = setup.add(test::turned(rig.colour, cv::normalize(cv::Vec3d(1.0, 0.3, 0.0)), 0.4));
    // The three pairs use timestamps from 1, 101 and 201 on, which keeps their measurements apart,
    // and different seeds, which keep them from sharing the same sample.
    test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right, StoreOptions{.firstTimestamp = 1, .seed = 11});
    test::storeMatches(setup.facade, left, colour, depthScene(), rig.left, rig.colour,
                       StoreOptions{.pointsPerTimestamp = 600, .firstTimestamp = 101, .seed = 12});
    test::storeMatches(setup.facade, right, colour, depthScene(), rig.right, rig.colour,
                       StoreOptions{.pointsPerTimestamp = 500, .firstTimestamp = 201, .seed = 13});

    const SensorHandleList sensors{left, right, colour};
    const auto found = setup.facade.findNewCalibration(sensors, PerformanceMode::DEFAULT, false, {}, false, {});
    ASSERT_EQ(found.code, 0u) << getStringFromErrCode(found.code);
    ASSERT_EQ(found.value.calibrations.size(), 3u);
    const auto& solved = found.value.calibrations;
    expectNearTruth(*solved[0], *solved[1], rig.left, rig.right);
    expectNearTruth(*solved[0], *solved[2], rig.left, rig.colour);
    // A tree over three sensors has only two edges, so one of the three relative poses is composed
    // from the other two and can gather the errors of both. This pair is therefore allowed 0.045
    // degrees in rotation and 0.75 in direction.
    expectNearTruth(*solved[1], *solved[2], rig.right, rig.colour, 1.5);
    // All three sensor pairs are reported, including the one that is not an edge of the tree.
    EXPECT_EQ(found.value.rotationChanges.size(), 3u);
    // The key is ordered, left before colour, and at() throws if that pair is absent. Left started
    // at the truth and colour was turned by 0.4 degrees, so the length of the change must come out
    // near 0.4.
    const auto change = found.value.rotationChanges.at({left, colour});
    EXPECT_NEAR(std::hypot(change[0], change[1], change[2]), 0.4, 0.05);
    EXPECT_GT(found.value.meanDataConfidence, 0.0);
    EXPECT_LT(found.value.meanSampsonErrorNew, found.value.meanSampsonErrorCurrent);

    const auto coverage = setup.facade.computeCoverage(sensors, PerformanceMode::DEFAULT);
    EXPECT_EQ(coverage.code, 0u);
    // There is one entry for each sensor of the list, not for each pair, although three sensors
    // also happen to form three pairs.
    EXPECT_EQ(coverage.value.coveragePerCell.size(), 3u);
    EXPECT_GT(coverage.value.meanCoverage, 70.0);
    const auto confidence = setup.facade.computeDataConfidence(sensors);
    EXPECT_EQ(confidence.code, 0u);
    EXPECT_GT(confidence.value, 0.0);
}

TEST(FacadeGroundTruth, KeptBaselineAndKnownWorldDistancesCorrectAScaledRig) {
    const auto& rig = truth();
    Rig setup;
    const auto left = setup.add(rig.left);
    // Camera B sits 20 % too far out and is turned: the matches fix the turn, not the scale.
    const auto right = setup.add(test::turned(test::scaledBaseline(rig.right, 1.2), {0, 1, 0}, 0.3));
    test::storeMatches(setup.facade, left, right, depthScene(), rig.left, rig.right, StoreOptions{});

    // This run has no constraints and shows what matches alone can do. The direction is corrected
    // but the length stays at its starting value, 0.075 * 1.2 = 0.09 m.
    const auto unscaled = setup.facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, false, {}, false, {});
    ASSERT_EQ(unscaled.code, 0u);
    // A pose maps world points to the camera as R * x + t, so the camera centre is -R^T * t. The
    // baseline is the distance between the two centres; the difference of the translations would
    // be wrong as soon as the rotations differ.
    const auto baselineOf = [](const CameraCalibrationHandleList& list) {
        const auto [Ra, ta] = test::poseOf(*list.calibrations[0]);
        const auto [Rb, tb] = test::poseOf(*list.calibrations[1]);
        return ((-Ra.transpose() * ta) - (-Rb.transpose() * tb)).norm();
    };
    EXPECT_NEAR(baselineOf(unscaled.value), 0.09, 1e-3);

    // Two scene points both cameras see, with a known distance from the left camera and between
    // them.
    const cv::Vec3d near = *depthScene().castPixel(rig.left, {700, 420});
    const cv::Vec3d far = *depthScene().castPixel(rig.left, {300, 300});
    WorldConstraints constraints;
    for(const cv::Vec3d& point : {near, far}) {
        WorldPoint worldPoint;
        // The observations are projected with the true cameras, as the matches are, while the
        // handles still carry the scaled calibration.
        worldPoint.observations.push_back({left, depthScene().project(rig.left, point)});
        worldPoint.observations.push_back({right, depthScene().project(rig.right, point)});
        constraints.points.push_back(worldPoint);
    }
    // The distances refer to points by their place in constraints.points: 0 is near and 1 is far,
    // as pushed by the loop above. Reordering that loop would attach the distances to the wrong
    // points.
    constraints.sensorDistances.push_back({0, left, cv::norm(near - rig.left.centre())});
    constraints.pointDistances.push_back({0, 1, cv::norm(near - far)});

    // The entry {0, 1, 0.075} asks for 0.075 m between the first and second sensor of the list,
    // which is the true length. The result must now keep it within 1e-4.
    const auto corrected = setup.facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, false,
                                                           {{0, 1, 0.075}}, false, constraints);
    ASSERT_EQ(corrected.code, 0u) << getStringFromErrCode(corrected.code);
    EXPECT_NEAR(baselineOf(corrected.value), 0.075, 1e-4);
    expectNearTruth(*corrected.value.calibrations[0], *corrected.value.calibrations[1], rig.left, rig.right);
    EXPECT_GT(corrected.value.meanDataConfidence, 0.0);

    // The pair form applies the same constraints (the baseline stays as the rig has it).
    const auto pair = setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, constraints);
    // passed() is asked instead of code 0, so a result that comes with a passing warning is
    // accepted too.
    EXPECT_TRUE(pair.passed()) << getStringFromErrCode(pair.code);
}

TEST(FacadeGroundTruth, RenderedImagesThroughLoadStereoImagePair) {
    const auto& rig = truth();
    Rig setup;
    const auto left = setup.add(rig.left);
    const auto right = setup.add(test::turned(rig.right, cv::normalize(cv::Vec3d(0.3, 1.0, 0.2)), 0.3));
    const auto imageOf = [](const cv::Mat& mat) {
        ImageData image;
        image.width = static_cast<uint32_t>(mat.cols);
        image.height = static_cast<uint32_t>(mat.rows);
        image.format = ImageFormat::GRAY;
        // The bytes are copied in one run from start to end. This gives width * height bytes only
        // for a continuous image with one 8-bit channel; a cropped matrix would bring along the
        // gaps between its rows.
        image.data.assign(mat.datastart, mat.dataend);
        return image;
    };
    // The rig moves between timestamps; its relative pose stays.
    for(uint32_t t = 0; t < 3; ++t) {
        // The rig moves from (-0.15, 0, 0) over (0, 0.05, 0.1) to (0.15, 0.1, 0.2) and turns by
        // -0.03, 0 and 0.03 rad about y, so each timestamp sees the scene from another place and
        // adds new matches.
        const cv::Vec3d shift(0.15 * t - 0.15, 0.05 * t, 0.1 * t);
        const cv::Vec3d turn(0.0, 0.03 * t - 0.03, 0.0);
        const auto move = [&](const scene::Camera& camera) {
            // The turn T is multiplied from the right and the centre is moved to T^T * c + shift.
            // In the relative rotation (Rb * T) * (Ra * T)^T the turn cancels, and so it does in
            // the relative translation, provided both cameras get the same turn and shift.
            const cv::Matx33d rotation = test::rotationOf(camera.rvec) * test::rotationOf(turn);
            return test::placedCamera(camera, test::rvecOf(rotation), test::rotationOf(turn).t() * camera.centre() + shift);
        };
        const cv::Mat a = depthScene().render(move(rig.left));
        const cv::Mat b = depthScene().render(move(rig.right));
        ASSERT_EQ(setup.facade.loadStereoImagePair(imageOf(a), imageOf(b), left, right, 10 + t).code, 0u);
    }
    const auto coverage = setup.facade.computeCoverage(left, right, PerformanceMode::DEFAULT);
    ASSERT_EQ(coverage.code, 0u);
    EXPECT_GE(coverage.value.meanCoverage, 70.0);
    EXPECT_GT(coverage.value.dataAcquired, 99.0);

    const auto found = setup.facade.findNewCalibration(left, right, PerformanceMode::DEFAULT, false, {});
    ASSERT_EQ(found.code, 0u) << getStringFromErrCode(found.code);
    // These matches are found in images instead of being projected from known points, so they are
    // less exact and the tolerances are doubled to 0.06 and 1.0 degrees.
    expectNearTruth(*found.value.newCalibrationA, *found.value.newCalibrationB, rig.left, rig.right, 2.0);
    const auto listed = setup.facade.findNewCalibration({left, right}, PerformanceMode::DEFAULT, false, {}, false, {});
    ASSERT_EQ(listed.code, 0u);
    expectNearTruth(*listed.value.calibrations[0], *listed.value.calibrations[1], rig.left, rig.right, 2.0);
}

}  // namespace
}  // namespace vrnf
