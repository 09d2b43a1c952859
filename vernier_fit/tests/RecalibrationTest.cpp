// Device recalibration: known rigs whose current calibration is off, the code mapping, and the
// placement of the two cameras.

#include <cmath>

#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/math/Utils.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "solvers/RecalibrateDeviceProcess.hpp"

namespace vrnf {
namespace {

using test::degree;

// Recalibrates synthetic two-camera rigs whose current poses are deliberately wrong and compares
// the outcome with the known truth. currentPair() builds the wrong poses, recalibrate() runs the
// whole process on them, and the tests read the new calibrations and the status from the finished
// process. Poses map world points into the camera, x = R X + t, and the centre and relative-pose
// formulas rest on that. The last test calls the placement functions directly, without a solver.
std::shared_ptr<const CameraCalibration> calibration(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
    // Column by column: the principal point (640, 400) is at indices 6 and 7.
    const std::array<double, 9> k{800, 0, 0, 0, 800, 0, 640, 400, 1};
    PerspectiveDistortion distortion;
    // Not zero, so a test can see that the distortion is carried into the new calibration.
    distortion.coefficients[0] = -0.1;
    return std::make_shared<const CameraCalibration>(test::toArray(test::vectorOfRotation(R)), test::toArray(t), k,
                                                     distortion);
}

Eigen::Matrix3d rotationOf(const CameraCalibration& c) { return test::rotationOfVector(test::toVector(c.pose.rotation)); }
// The centre is the world point that maps to zero: R C + t = 0 gives C = -R^T t.
Eigen::Vector3d centreOf(const CameraCalibration& c) {
    return -rotationOf(c).transpose() * test::toVector(c.pose.translation);
}

struct Pair {
    std::shared_ptr<const CameraCalibration> a;
    std::shared_ptr<const CameraCalibration> b;
};

/// The truth placed in the world, then camera B's current pose turned by 0.5 degrees and its
/// baseline direction by 5 degrees.
Pair currentPair(const test::RigTruth& truth) {
    // Camera A is placed away from the origin and turned, so code that mixes up world and camera A
    // coordinates cannot pass by luck.
    const Eigen::Matrix3d RA = test::rotationOfVector({0.1, -0.2, 0.05});
    const Eigen::Vector3d tA(0.3, -0.1, 1.2);
    const auto [r, tau] = test::perturbedStart(truth, 3, 0.5, 5.0);
    const Eigen::Matrix3d R = test::rotationOfVector(test::toVector(r));
    // The start gives its translation direction before the rotation is applied, so it is turned by
    // R to become the t of x_B = R x_A + t.
    const Eigen::Vector3d t = R * test::toVector(tau);
    // Inserting x_A = RA X + tA into x_B = R x_A + t gives B's rotation R RA and translation R tA
    // + t.
    return {calibration(RA, tA), calibration(R * RA, R * tA + t)};
}

std::unique_ptr<RecalibrateDeviceProcess> recalibrate(const Pair& current, const test::SyntheticMatches& m,
                                                      const RecalibrationParameters& parameters) {
    // Creating this process needs a factory owned by a shared_ptr; one on the stack would throw.
    const auto factory = std::make_shared<ProcessFactory>(std::make_shared<World>());
    auto process = factory->createRecalibrateDevice(current.a, current.b, m.a, m.b, parameters);
    process->runAndWait();
    return process;
}

TEST(RecalibrateDevice, KeepsBsCentreAndReproducesTheRelativePose) {
    const test::SyntheticMatches m = test::makeMatches({.count = 2000, .seed = 51});
    const Pair current = currentPair(m.truth);
    const auto process = recalibrate(current, m, {});
    // The new calibrations stay null when the run fails, so the test must stop here before
    // dereferencing them.
    ASSERT_EQ(process->status.code, 0u);
    const CameraCalibration& a = *process->newCalibrationA;
    const CameraCalibration& b = *process->newCalibrationB;
    // Matches fix only the relative pose, so the pair's place in the world has to be chosen: B's
    // centre is the anchor.
    EXPECT_LT((centreOf(b) - centreOf(*current.b)).norm(), 1e-12);
    const Eigen::Matrix4d T = globalUtils().relativePose(a.pose, b.pose);
    const auto [rotationError, directionError] =
        test::poseErrorsDeg(m.truth, Eigen::Matrix3d(T.topLeftCorner<3, 3>()), Eigen::Vector3d(T.block<3, 1>(0, 3)));
    // The start was off by 0.5 degrees in rotation and 5 in direction, so both bounds demand a
    // real improvement.
    EXPECT_LT(rotationError, 0.03);
    EXPECT_LT(directionError, 0.5);
    // A stays on the line through both old centres, at the old baseline length from B.
    const Eigen::Vector3d oldRay = (centreOf(*current.a) - centreOf(*current.b)).normalized();
    const Eigen::Vector3d newRay = centreOf(a) - centreOf(b);
    // Point matches do not determine scale, so the baseline length must come from the current
    // calibrations.
    EXPECT_NEAR(newRay.norm(), test::baselineM, 1e-12);
    // A dot product of 1 between unit vectors also rules out A on the opposite side of B. As the
    // centres stay on the old line, the corrected baseline direction has to show up in the
    // cameras' rotations.
    EXPECT_NEAR(newRay.normalized().dot(oldRay), 1.0, 1e-12);
    EXPECT_EQ(a.cameraMatrix, current.a->cameraMatrix);
    EXPECT_EQ(std::get<PerspectiveDistortion>(b.distortion).coefficients[0], -0.1);
    EXPECT_LT(process->finalMeanResidual, process->initialMeanResidual);

    // With keepCameraCenters both centres stay, the relative rotation stays, and the mean optical
    // axis becomes perpendicular to the baseline.
    RecalibrationParameters keep;
    keep.keepCameraCenters = true;
    const auto aligned = recalibrate(current, m, keep);
    ASSERT_EQ(aligned->status.code, 0u);
    const CameraCalibration& a2 = *aligned->newCalibrationA;
    const CameraCalibration& b2 = *aligned->newCalibrationB;
    // Compared with the first run and not with the current pair: alignment only turns the cameras
    // about the centres already found.
    EXPECT_LT((centreOf(a2) - centreOf(a)).norm(), 1e-12);
    EXPECT_LT((centreOf(b2) - centreOf(b)).norm(), 1e-12);
    // Turning both cameras by a common world rotation Q cancels out: (RB Q)(RA Q)^T = RB RA^T.
    EXPECT_LT(rotationAngleBetween(rotationOf(b2) * rotationOf(a2).transpose(), rotationOf(b) * rotationOf(a).transpose()),
              1e-12);
    const Eigen::Matrix3d mean =
        Eigen::Quaterniond(rotationOf(a2)).slerp(0.5, Eigen::Quaterniond(rotationOf(b2))).toRotationMatrix();
    // Row 2 of a world-to-camera rotation is the optical axis in world coordinates; a zero dot
    // product with the baseline means they are perpendicular.
    EXPECT_NEAR(mean.row(2).dot((centreOf(b2) - centreOf(a2)).normalized()), 0.0, 1e-12);
    // Not aligned when the translation is held.
    keep.ceres.holdTranslation = true;
    RecalibrationParameters hold;
    hold.ceres.holdTranslation = true;
    const auto heldAligned = recalibrate(current, m, keep);
    const auto held = recalibrate(current, m, hold);
    // Exact equality is intended: with the translation held, keepCameraCenters must change
    // nothing.
    EXPECT_EQ(heldAligned->newCalibrationA->pose.rotation, held->newCalibrationA->pose.rotation);
}

TEST(RecalibrateDevice, CeresCodesMapToRecalibrationCodes) {
    // Several solver codes share one result, and 0xE1002 is also the fallback: even 0xA0001, from
    // the range that Result counts as passing, becomes a failure here.
    const std::vector<std::pair<uint32_t, uint32_t>> table{
        {0, 0},           {0xE5002, 0xE1002}, {0xE5003, 0xE1003}, {0xE5004, 0xE1004}, {0xE5008, 0xE1004},
        {0xE500B, 0xE1005}, {0xE5005, 0xE1002}, {0xE5001, 0xE1002}, {0xE5007, 0xE1002}, {0xE500C, 0xE1002},
        {0xA0001, 0xE1002}};
    for(const auto& [ceres, expected] : table) EXPECT_EQ(recalibrationCodeOf(ceres), expected) << std::hex << ceres;

    test::SyntheticMatches empty;
    const test::SyntheticMatches m = test::makeMatches({.count = 10, .seed = 52});
    const Pair current = currentPair(m.truth);
    const auto process = recalibrate(current, empty, {});
    EXPECT_EQ(process->status.code, 0xE1004u);
    EXPECT_EQ(process->newCalibrationA, nullptr);
    // Left at the largest double, so a run without matches cannot look like one with a small
    // residual.
    EXPECT_EQ(process->initialMeanResidual, std::numeric_limits<double>::max());
    // Zero translation between the current calibrations: 0xE5005, reported as a failure.
    const auto same = recalibrate({current.a, current.a}, m, {});
    // Two identical poses have a zero translation, from which no baseline direction can be taken.
    EXPECT_EQ(same->status.code, 0xE1002u);
}

TEST(RecalibrateDevice, DistributingThePose) {
    const Eigen::Matrix3d RA = test::rotationOfVector({0.1, 0.2, -0.3});
    const Eigen::Matrix3d R = test::rotationOfVector({0.01, -0.02, 0.0});
    const Eigen::Vector3d t(-0.075, 0.001, 0.0);
    const Eigen::Matrix3d RB = R * RA;
    const Eigen::Vector3d tA(0.5, 0.2, -0.1);
    const Eigen::Vector3d tB = R * tA + t;
    // The current pose again: the current calibrations come back.
    const PairPoses same = distributeRelativePose(R, t, R, t, RA, RB, tB);
    EXPECT_LT((same.rotationA - RA).norm(), 1e-14);
    EXPECT_LT((same.translationA - tA).norm(), 1e-14);
    EXPECT_LT((same.translationB - tB).norm(), 1e-14);
    // Opposite directions: a half turn, the relative pose reproduced, A behind B on the old line.
    for(const Eigen::Vector3d& newT : {Eigen::Vector3d(-t), Eigen::Vector3d(0.0, 0.08, 0.01)}) {
        const Eigen::Matrix3d newR = test::rotationOfVector({0.0, 0.03, 0.01});
        // For -t the two directions are opposite, so their cross product is zero and gives no
        // turning axis. The second translation is about 89 degrees from t and covers the ordinary
        // turn.
        const PairPoses p = distributeRelativePose(newR, newT, R, t, RA, RB, tB);
        EXPECT_LT((p.rotationB * p.rotationA.transpose() - newR).norm(), 1e-12);
        EXPECT_LT((p.translationB - newR * p.translationA - newT).norm(), 1e-12);
        const Eigen::Vector3d cB = -RB.transpose() * tB;
        const Eigen::Vector3d cA = -RA.transpose() * tA;
        EXPECT_LT((-p.rotationB.transpose() * p.translationB - cB).norm(), 1e-12);
        const Eigen::Vector3d newA = -p.rotationA.transpose() * p.translationA;
        EXPECT_NEAR((newA - cB).normalized().dot((cA - cB).normalized()), 1.0, 1e-12);
        // The length follows the new translation: in the second case about 0.0806, not the old
        // 0.0750.
        EXPECT_NEAR((newA - cB).norm(), newT.norm(), 1e-12);
    }
    // Alignment: already perpendicular, or an axis along the baseline, leaves the poses.
    PairPoses level{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                    Eigen::Vector3d(-0.075, 0, 0)};
    // The optical axes point along z and the baseline along x, so there is nothing to correct.
    const PairPoses kept = alignOpticalAxesToBaseline(level);
    EXPECT_LT((kept.rotationA - level.rotationA).norm(), 1e-15);
    PairPoses along{Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                    Eigen::Vector3d(0, 0, -0.075)};
    // Here the baseline lies along z itself. Removing that part of the axis leaves nothing to turn
    // towards, so the poses must come back exactly.
    EXPECT_EQ(alignOpticalAxesToBaseline(along).rotationB, along.rotationB);
}

}  // namespace
}  // namespace vrnf
