/*
 * Refines the relative pose of two calibrated cameras and writes it back as two new world poses.
 * The run derives the current relative pose from both calibrations, lets a Ceres process refine
 * it, and spreads the result over the two cameras with distributeRelativePose. An optional second
 * step, alignOpticalAxesToBaseline, then turns both cameras about their centres. Failures of the
 * inner process are translated by recalibrationCodeOf and stored in the status, so callers read
 * the outcome there and not from the task's result.
 */
#include "solvers/RecalibrateDeviceProcess.hpp"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "core/math/Utils.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "solvers/CeresProcess.hpp"

namespace vrnf {

namespace {

// Lengths at or below this count as zero, so no direction is formed by dividing by them.
constexpr double tinyLength = 2.220446049250313e-16;

Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }
std::array<double, 3> arr(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

// Two inner codes, 0xE5004 and 0xE5008, share one result, and a code without its own case becomes
// 0xE1002.
uint32_t recalibrationCodeOf(uint32_t ceresCode) {
    switch(ceresCode) {
        case 0: return 0;
        case 0xE5003: return 0xE1003;
        case 0xE5004:
        case 0xE5008: return 0xE1004;
        case 0xE500B: return 0xE1005;
        default: return 0xE1002;
    }
}

PairPoses distributeRelativePose(const Eigen::Matrix3d& newRotation, const Eigen::Vector3d& newTranslation,
                                 const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation,
                                 const Eigen::Matrix3d& rotationA, const Eigen::Matrix3d& rotationB,
                                 const Eigen::Vector3d& translationB) {
    // Both centres are camera B's position in camera A's coordinates, before and after the
    // refinement.
    const Eigen::Vector3d oldCentre = -rotation.transpose() * translation;
    const Eigen::Vector3d newCentre = -newRotation.transpose() * newTranslation;
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();
    if(oldCentre.norm() > tinyLength && newCentre.norm() > tinyLength) {
        const Eigen::Vector3d u = newCentre / newCentre.norm();
        const Eigen::Vector3d w = oldCentre / oldCentre.norm();
        const Eigen::Vector3d n = newCentre.cross(oldCentre);
        // Each frame is orthonormal: the baseline direction, the common normal, and their cross
        // product. Q therefore carries the new direction onto the old one by turning about the
        // normal alone. For parallel or opposite baselines the normal vanishes, and the quaternion
        // form takes over.
        if(n.norm() > tinyLength) {
            const Eigen::Vector3d axis = n / n.norm();
            Eigen::Matrix3d frameNew;
            frameNew << u, axis, u.cross(axis);
            Eigen::Matrix3d frameOld;
            frameOld << w, axis, w.cross(axis);
            Q = frameOld * frameNew.inverse();
        } else {
            Q = Eigen::Quaterniond::FromTwoVectors(newCentre, oldCentre).toRotationMatrix();
        }
    }
    const Eigen::Matrix3d X = Q.inverse();
    PairPoses out;
    out.rotationA = X * rotationA;
    out.rotationB = newRotation * X * rotationA;
    // This equals out.rotationB * rotationB^T * translationB, so -R^T t for camera B gives the
    // same centre as before.
    out.translationB = newRotation * X * rotationA * rotationB.transpose() * translationB;
    // Solves tB = R' tA + t' for tA, which makes the pair reproduce the refined relative pose
    // exactly, including a changed baseline length.
    out.translationA = -newRotation.transpose() * (newTranslation - out.translationB);
    return out;
}

PairPoses alignOpticalAxesToBaseline(const PairPoses& poses) {
    const Eigen::Vector3d centreA = -poses.rotationA.transpose() * poses.translationA;
    const Eigen::Vector3d centreB = -poses.rotationB.transpose() * poses.translationB;
    const Eigen::Vector3d beta = centreB - centreA;
    const double length = beta.norm();
    if(length <= tinyLength) return poses;
    const Eigen::Quaterniond qA(poses.rotationA);
    const Eigen::Quaterniond qB(poses.rotationB);
    const Eigen::Matrix3d mean = qA.slerp(0.5, qB).toRotationMatrix();
    // The third row of a world-to-camera rotation is the optical axis in world coordinates.
    const Eigen::Vector3d z = mean.row(2).transpose();
    const Eigen::Vector3d direction = beta / length;
    const Eigen::Vector3d perpendicular = z - z.dot(direction) * direction;
    const double f = perpendicular.norm();
    // f is the sine of the angle between the mean axis and the baseline; near zero they are
    // parallel and no perpendicular direction is defined.
    if(f <= 1e-9) return poses;
    const Eigen::Matrix3d L = Eigen::Quaterniond::FromTwoVectors(z, perpendicular / f).toRotationMatrix();
    PairPoses out;
    // The same L^T is applied to both cameras, so it cancels in rotationB * rotationA^T and the
    // relative rotation stays as it was. The translations are rebuilt from the old centres, which
    // keeps the cameras in place.
    out.rotationA = poses.rotationA * L.transpose();
    out.translationA = -out.rotationA * centreA;
    out.rotationB = poses.rotationB * L.transpose();
    out.translationB = -out.rotationB * centreB;
    return out;
}

RecalibrateDeviceProcess::RecalibrateDeviceProcess(std::shared_ptr<IProcessFactory> factory,
                                                   std::shared_ptr<const CameraCalibration> calibrationA,
                                                   std::shared_ptr<const CameraCalibration> calibrationB,
                                                   std::shared_ptr<const PointStorage> pointsA,
                                                   std::shared_ptr<const PointStorage> pointsB,
                                                   const RecalibrationParameters& parameters)
    : factory(std::move(factory)),
      calibrationA(std::move(calibrationA)),
      calibrationB(std::move(calibrationB)),
      pointsA(std::move(pointsA)),
      pointsB(std::move(pointsB)),
      parameters(parameters) {
    status = Result<void>::error(0xE1001);
}

Task RecalibrateDeviceProcess::run() {
    const Utils& u = globalUtils();
    const Eigen::Matrix4d T = u.relativePose(calibrationA->pose, calibrationB->pose);
    const Eigen::Matrix3d R = T.topLeftCorner<3, 3>();
    const Eigen::Vector3d t = T.block<3, 1>(0, 3);
    const Eigen::Vector3d r0 = u.rotationMatrixToRvec(R);
    // The Ceres process works on R^T t instead of t; its result is multiplied by the new rotation
    // below to get t back.
    const Eigen::Vector3d tau0 = R.transpose() * t;

    const std::unique_ptr<CeresProcess> ceres =
        factory->createCeres(arr(r0), arr(tau0), pointsA, pointsB, parameters.ceres);
    co_await ceres->run();
    // On failure the new calibrations and the mean residuals are left untouched.
    if(ceres->status.code != 0) {
        status = Result<void>::error(recalibrationCodeOf(ceres->status.code));
        co_return Result<void>{};
    }
    initialMeanResidual = ceres->initialMeanResidual;
    finalMeanResidual = ceres->finalMeanResidual;
    const Eigen::Matrix3d newR = u.rvecToRotationMatrix(vec(ceres->resultRotation));
    const Eigen::Vector3d newT = newR * vec(ceres->resultTranslation);

    PairPoses poses = distributeRelativePose(newR, newT, R, t, u.rvecToRotationMatrix(vec(calibrationA->pose.rotation)),
                                             u.rvecToRotationMatrix(vec(calibrationB->pose.rotation)),
                                             vec(calibrationB->pose.translation));
    if(parameters.keepCameraCenters && !parameters.ceres.holdTranslation) poses = alignOpticalAxesToBaseline(poses);

    // Copying first carries over the rest of each calibration; just the pose is replaced, and the
    // input objects stay unchanged.
    newCalibrationA = std::make_shared<CameraCalibration>(*calibrationA);
    newCalibrationA->pose.translation = arr(poses.translationA);
    newCalibrationA->pose.rotation = arr(u.rotationMatrixToRvec(poses.rotationA));
    newCalibrationB = std::make_shared<CameraCalibration>(*calibrationB);
    newCalibrationB->pose.translation = arr(poses.translationB);
    newCalibrationB->pose.rotation = arr(u.rotationMatrixToRvec(poses.rotationB));
    status = Result<void>::ok(0);
    co_return Result<void>{};
}

}  // namespace vrnf
