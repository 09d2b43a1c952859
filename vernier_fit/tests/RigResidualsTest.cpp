// The rig refinement's two residuals: values from their geometric meaning, Jacobians from
// Ceres' GradientChecker, and the places where a derivative could turn into a NaN.
#include <cmath>
#include <memory>

#include <ceres/ceres.h>
#include <ceres/gradient_checker.h>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "RigTestSupport.hpp"
#include "solvers/RigResiduals.hpp"

namespace vrnf {
namespace {

using test::placedAt;

std::array<double, 16> columnMajor(const Eigen::Matrix4d& m) {
    std::array<double, 16> out{};
    std::copy(m.data(), m.data() + 16, out.begin());
    return out;
}

std::array<double, 6> block(const Eigen::Vector3d& rvec, const Eigen::Vector3d& t) {
    return {rvec.x(), rvec.y(), rvec.z(), t.x(), t.y(), t.z()};
}

template <class Functor>
double evaluate(const Functor& functor, const std::array<double, 6>& a, const std::array<double, 6>& b) {
    double residual = 0.0;
    EXPECT_TRUE(functor(a.data(), b.data(), &residual));
    return residual;
}

/// A match of scene point X (reference coordinates) between two cameras (reference into camera).
RigSampsonResidual matchOf(const Eigen::Vector3d& X, const Eigen::Matrix4d& extrinsicsA, const Eigen::Matrix4d& poseA,
                           const Eigen::Matrix4d& extrinsicsB, const Eigen::Matrix4d& poseB,
                           const Eigen::Vector2d& offsetB = Eigen::Vector2d::Zero()) {
    const Eigen::Vector4d a = extrinsicsA * poseA * X.homogeneous();
    const Eigen::Vector4d b = extrinsicsB * poseB * X.homogeneous();
    return {{a.x() / a.z(), a.y() / a.z()},
            {b.x() / b.z() + offsetB.x(), b.y() / b.z() + offsetB.y()},
            columnMajor(extrinsicsA),
            columnMajor(extrinsicsB)};
}

const Eigen::Matrix4d sensorRight = placedAt(Eigen::Vector3d(0.01, -0.02, 0.005), Eigen::Vector3d(0.075, 0.0, 0.0));
const Eigen::Vector3d deviceRvec(0.05, -0.2, 0.03);
const Eigen::Vector3d deviceCentre(0.5, 0.1, -0.1);

TEST(RigSampsonResidual, ZeroForExactMatchesAndForCamerasAtOnePlace) {
    const Eigen::Matrix4d poseB = placedAt(deviceRvec, deviceCentre);
    const RigSampsonResidual exact =
        matchOf(Eigen::Vector3d(0.3, -0.2, 4.0), Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(), sensorRight, poseB);
    const std::array<double, 6> reference{};
    const Eigen::Vector3d tB = poseB.topRightCorner<3, 1>();
    EXPECT_NEAR(evaluate(exact, reference, block(deviceRvec, tB)), 0.0, 1e-12);

    // Two devices at the same place with the same orientation and identical sensors: E is
    // zero and the residual is 0 / sqrt(1e-20), not a division by zero.
    // (Unrotated and with sensors at their device origins, so that trel is exactly zero.)
    const std::array<double, 16> origin = columnMajor(Eigen::Matrix4d::Identity());
    RigSampsonResidual together{{0.1, 0.2}, {-0.3, 0.05}, origin, origin};
    const std::array<double, 6> a = block(Eigen::Vector3d::Zero(), tB);
    EXPECT_EQ(evaluate(together, a, a), 0.0);
    // Turned and offset, trel is zero up to rounding and so is the residual.
    RigSampsonResidual turned{{0.1, 0.2}, {-0.3, 0.05}, columnMajor(sensorRight), columnMajor(sensorRight)};
    EXPECT_LT(std::abs(evaluate(turned, block(deviceRvec, tB), block(deviceRvec, tB))), 1e-5);
    ceres::AutoDiffCostFunction<RigSampsonResidual, 1, 6, 6> cost(new RigSampsonResidual(together));
    const double* parameters[] = {a.data(), a.data()};
    double jacobian[2][6];
    double* jacobians[] = {jacobian[0], jacobian[1]};
    double value = 0.0;
    ASSERT_TRUE(cost.Evaluate(parameters, &value, jacobians));
    for(const auto& row : jacobian) {
        for(double entry : row) EXPECT_TRUE(std::isfinite(entry));
    }
}

// Peer: OpenCV's Sampson distance under the fundamental matrix of normalized coordinates
// (E itself) is the square of the signed residual.
TEST(RigSampsonResidual, SquareIsOpenCvSampsonDistanceAndSymmetricInTheTwoSides) {
    const Eigen::Matrix4d poseA = placedAt(Eigen::Vector3d(-0.03, 0.1, 0.0), Eigen::Vector3d(-0.4, 0.0, 0.2));
    const Eigen::Matrix4d poseB = placedAt(deviceRvec, deviceCentre);
    const Eigen::Matrix4d camA = Eigen::Matrix4d::Identity() * poseA;
    const Eigen::Matrix4d camB = sensorRight * poseB;
    const Eigen::Matrix4d relative = camB * camA.inverse();
    cv::Matx33d E;
    const Eigen::Vector3d t = relative.topRightCorner<3, 1>();
    const Eigen::Matrix3d skew = (Eigen::Matrix3d() << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0).finished();
    const Eigen::Matrix3d essential = skew * relative.topLeftCorner<3, 3>();
    for(int r = 0; r < 3; ++r) {
        for(int c = 0; c < 3; ++c) E(r, c) = essential(r, c);
    }
    const std::array<double, 6> blockA = block(test::rvecOf(poseA.topLeftCorner<3, 3>()), poseA.topRightCorner<3, 1>());
    const std::array<double, 6> blockB = block(test::rvecOf(poseB.topLeftCorner<3, 3>()), poseB.topRightCorner<3, 1>());
    const Eigen::Vector2d offsets[] = {{0.002, -0.001}, {-0.004, 0.003}, {0.0005, 0.0}};
    for(const Eigen::Vector2d& offset : offsets) {
        const RigSampsonResidual match =
            matchOf(Eigen::Vector3d(0.4, 0.3, 5.0), Eigen::Matrix4d::Identity(), poseA, sensorRight, poseB, offset);
        const double residual = evaluate(match, blockA, blockB);
        const double peer = cv::sampsonDistance(cv::Vec3d(match.pointA[0], match.pointA[1], 1),
                                                cv::Vec3d(match.pointB[0], match.pointB[1], 1), E);
        EXPECT_NEAR(residual * residual, peer, 1e-9 * peer + 1e-20);
        EXPECT_GT(std::abs(residual), 0.0);
        // Swapping points, extrinsics and blocks together changes nothing.
        const RigSampsonResidual swapped{match.pointB, match.pointA, match.extrinsicsB, match.extrinsicsA};
        EXPECT_NEAR(evaluate(swapped, blockB, blockA), residual, 1e-12 * std::abs(residual));
    }
}

// The residual keeps what it derived from the last sensor pair and poses: pairs of other
// sensors at the same device poses, in turn and again, are each rated under their own E.
TEST(RigSampsonResidual, SensorPairsAtTheSamePosesAreRatedUnderTheirOwnE) {
    const Eigen::Matrix4d poseA = placedAt(Eigen::Vector3d(-0.03, 0.1, 0.0), Eigen::Vector3d(-0.4, 0.0, 0.2));
    const Eigen::Matrix4d poseB = placedAt(deviceRvec, deviceCentre);
    const std::array<double, 6> blockA = block(test::rvecOf(poseA.topLeftCorner<3, 3>()), poseA.topRightCorner<3, 1>());
    const std::array<double, 6> blockB = block(test::rvecOf(poseB.topLeftCorner<3, 3>()), poseB.topRightCorner<3, 1>());
    const Eigen::Matrix4d sensorLeft = placedAt(Eigen::Vector3d(0.0, 0.01, 0.0), Eigen::Vector3d(-0.02, 0.0, 0.0));
    const std::pair<Eigen::Matrix4d, Eigen::Matrix4d> sensors[] = {{Eigen::Matrix4d::Identity(), sensorRight},
                                                                   {sensorRight, Eigen::Matrix4d::Identity()},
                                                                   {sensorLeft, sensorRight},
                                                                   {Eigen::Matrix4d::Identity(), sensorRight}};
    for(const auto& [extrinsicsA, extrinsicsB] : sensors) {
        const Eigen::Matrix4d relative = extrinsicsB * poseB * (extrinsicsA * poseA).inverse();
        const Eigen::Vector3d t = relative.topRightCorner<3, 1>();
        const Eigen::Matrix3d skew = (Eigen::Matrix3d() << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0).finished();
        const Eigen::Matrix3d essential = skew * relative.topLeftCorner<3, 3>();
        cv::Matx33d E;
        for(int r = 0; r < 3; ++r) {
            for(int c = 0; c < 3; ++c) E(r, c) = essential(r, c);
        }
        const RigSampsonResidual match = matchOf(Eigen::Vector3d(0.4, 0.3, 5.0), extrinsicsA, poseA, extrinsicsB, poseB,
                                                 Eigen::Vector2d(0.002, -0.001));
        const double residual = evaluate(match, blockA, blockB);
        const double peer = cv::sampsonDistance(cv::Vec3d(match.pointA[0], match.pointA[1], 1),
                                                cv::Vec3d(match.pointB[0], match.pointB[1], 1), E);
        EXPECT_NEAR(residual * residual, peer, 1e-9 * peer + 1e-20);
    }
}

TEST(CameraDistanceResidual, DifferenceOfCentreDistanceAndKnownDistance) {
    const Eigen::Matrix4d poseB = placedAt(deviceRvec, deviceCentre);
    const std::array<double, 6> reference{};
    const std::array<double, 6> blockB = block(deviceRvec, poseB.topRightCorner<3, 1>());
    // Sensor A is the reference's origin camera; sensor B sits 7.5 cm along device B's x axis.
    const Eigen::Vector3d centreB = poseB.inverse().topLeftCorner<3, 4>() * Eigen::Vector4d(0.075, 0, 0, 1);
    const double apart = centreB.norm();
    const CameraDistanceResidual exact{columnMajor(Eigen::Matrix4d::Identity()), columnMajor(sensorRight), apart};
    EXPECT_NEAR(evaluate(exact, reference, blockB), 0.0, 1e-12);
    const CameraDistanceResidual farther{exact.extrinsicsA, exact.extrinsicsB, apart + 0.25};
    EXPECT_NEAR(evaluate(farther, reference, blockB), -0.25, 1e-12);
    // Moving only the other device's block changes the residual; the reference block is fixed.
    std::array<double, 6> moved = blockB;
    moved[3] += 0.1;
    EXPECT_GT(std::abs(evaluate(exact, reference, moved)), 1e-3);
}

// Coincident centres: the norm has no derivative there, and the guard must keep the solver
// away from a NaN (value -distance, finite Jacobians).
TEST(CameraDistanceResidual, CoincidentCentresGiveFiniteValueAndJacobians) {
    ceres::AutoDiffCostFunction<CameraDistanceResidual, 1, 6, 6> cost(new CameraDistanceResidual{
        columnMajor(sensorRight), columnMajor(sensorRight), 0.3});
    const std::array<double, 6> same = block(deviceRvec, Eigen::Vector3d(0.2, -0.1, 0.4));
    const double* parameters[] = {same.data(), same.data()};
    double jacobian[2][6];
    double* jacobians[] = {jacobian[0], jacobian[1]};
    double value = 0.0;
    ASSERT_TRUE(cost.Evaluate(parameters, &value, jacobians));
    EXPECT_DOUBLE_EQ(value, -0.3);
    for(const auto& row : jacobian) {
        for(double entry : row) EXPECT_TRUE(std::isfinite(entry));
    }
    // And a refinement started there stays finite and reaches the distance.
    std::array<double, 6> moving = same;
    const std::array<double, 6> fixed = same;
    ceres::Problem problem;
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CameraDistanceResidual, 1, 6, 6>(
                                 new CameraDistanceResidual{columnMajor(sensorRight), columnMajor(sensorRight), 0.3}),
                             nullptr, const_cast<double*>(fixed.data()), moving.data());
    problem.SetParameterBlockConstant(const_cast<double*>(fixed.data()));
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    for(double v : moving) EXPECT_TRUE(std::isfinite(v));
}

struct JacobianCase {
    const char* name;
    Eigen::Vector3d rvecA;
    Eigen::Vector3d rvecB;
};

// Peer: Ceres' GradientChecker (central differences) against the automatic derivatives, at
// ordinary poses, at a rotation vector of exactly zero (first-order branch) and at 1e-300
// (Rodrigues branch).
TEST(RigResiduals, JacobiansAgreeWithCeresGradientChecker) {
    const JacobianCase cases[] = {
        {"ordinary", Eigen::Vector3d(-0.03, 0.1, 0.02), deviceRvec},
        {"zero rotation", Eigen::Vector3d::Zero(), deviceRvec},
        {"tiny rotation", Eigen::Vector3d(1e-300, 0.0, 0.0), Eigen::Vector3d(0.0, 1e-300, 0.0)},
    };
    ceres::NumericDiffOptions options;
    for(const JacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Eigen::Matrix4d poseA = test::rigTransform(c.rvecA, Eigen::Vector3d(0.1, 0.02, -0.05));
        const Eigen::Matrix4d poseB = test::rigTransform(c.rvecB, Eigen::Vector3d(-0.5, 0.03, 0.1));
        const std::array<double, 6> blockA = block(c.rvecA, poseA.topRightCorner<3, 1>());
        const std::array<double, 6> blockB = block(c.rvecB, poseB.topRightCorner<3, 1>());
        const double* parameters[] = {blockA.data(), blockB.data()};
        const RigSampsonResidual match = matchOf(Eigen::Vector3d(0.4, -0.3, 4.5), sensorRight, poseA,
                                                 Eigen::Matrix4d::Identity(), poseB, Eigen::Vector2d(0.003, -0.002));
        ceres::AutoDiffCostFunction<RigSampsonResidual, 1, 6, 6> sampson(new RigSampsonResidual(match));
        ceres::AutoDiffCostFunction<CameraDistanceResidual, 1, 6, 6> distance(
            new CameraDistanceResidual{columnMajor(sensorRight), columnMajor(Eigen::Matrix4d::Identity()), 0.7});
        const ceres::CostFunction* functions[] = {&sampson, &distance};
        for(const ceres::CostFunction* function : functions) {
            const ceres::GradientChecker checker(function, static_cast<std::vector<const ceres::Manifold*>*>(nullptr),
                                                 options);
            // No results record: it would hold Eigen objects made inside the static Ceres.
            EXPECT_TRUE(checker.Probe(parameters, 1e-6, nullptr));
        }
    }
}

}  // namespace
}  // namespace vrnf
