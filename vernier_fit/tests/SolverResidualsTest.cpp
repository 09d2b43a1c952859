// The stereo Sampson residual, its angle-axis conversion, the robust losses and the
// cheirality count, against OpenCV and Ceres's own numeric differentiation.

#include <cfloat>
#include <cmath>
#include <limits>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>
#include <ceres/autodiff_cost_function.h>
#include <ceres/numeric_diff_cost_function.h>
#include <ceres/jet.h>
#include <ceres/loss_function.h>
#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/model/ParameterRecords.hpp"
#include "solvers/Cheirality.hpp"
#include "solvers/LossFunctions.hpp"
#include "solvers/SampsonErrorCost.hpp"

namespace vrnf {
namespace {

using test::degree;

// Checks the solver's numerical parts against independent peers: OpenCV's Sampson distance and
// triangulation, Ceres's numeric derivatives and loss classes, and Eigen's rotations. The residual
// is built for one match and evaluated at a pose, on plain doubles through this helper and on Jets
// through AutoDiffCostFunction. Synthetic matches come from fixed seeds, so each run sees the same
// data. Two translation forms are in use: the residual takes tau with X_B = R (X_A + tau), while
// the cheirality count takes t with X_B = R X_A + t. Passing one where the other is expected rates
// a different pose.
double residualOf(const cv::Point2d& a, const cv::Point2d& b, const Eigen::Vector3d& r, const Eigen::Vector3d& t) {
    const SampsonErrorCost cost(a.x, a.y, b.x, b.y);
    double residual = -1.0;
    EXPECT_TRUE(cost(r.data(), t.data(), &residual));
    return residual;
}

TEST(SampsonResidual, FloorsForExactMatchesAndZeroTranslation) {
    const test::RigTruth truth;
    const Eigen::Vector3d r = test::vectorOfRotation(truth.R);
    const Eigen::Vector3d X(0.3, -0.2, 2.5);
    // The point is moved with t while the residual is given tau. Both describe the same pose,
    // because tau = R^T t makes R (X + tau) equal to R X + t.
    const Eigen::Vector3d XB = truth.R * X + truth.t;
    const cv::Point2d a(X.x() / X.z(), X.y() / X.z());
    const cv::Point2d b(XB.x() / XB.z(), XB.y() / XB.z());
    // An exact match leaves only the floors; rounding may leave n^2 of order 1e-34.
    EXPECT_NEAR(residualOf(a, b, r, truth.tau()), 1e-10, 1e-12);
    struct Case {
        cv::Point2d a, b;
    };
    // Zero translation makes E the zero matrix, so the numerator and the gradient terms vanish
    // whatever the points are. Without the floors the quotient would be 0/0.
    for(const Case& c : {Case{a, b}, Case{{0.1, 0.2}, {-0.4, 0.9}}, Case{{0, 0}, {0, 0}}})
        EXPECT_DOUBLE_EQ(residualOf(c.a, c.b, r, Eigen::Vector3d::Zero()), 1e-10);
}

TEST(SampsonResidual, SquareIsOpenCvsSampsonDistance) {
    const test::SyntheticMatches matches = test::makeMatches({.count = 50, .seed = 3, .noisePx = 3.0});
    const Eigen::Vector3d r = test::vectorOfRotation(matches.truth.R);
    const Eigen::Vector3d tau = matches.truth.tau();
    // For X_B = R X_A + t the essential matrix is [t]x R, so the peer is built from t although the
    // residual receives tau.
    const Eigen::Matrix3d E = skewSymmetric(matches.truth.t) * matches.truth.R;
    cv::Mat F;
    cv::eigen2cv(E, F);
    for(std::size_t i = 0; i < matches.a->point->size(); ++i) {
        const cv::Point2d a = (*matches.a->point)[i];
        const cv::Point2d b = (*matches.b->point)[i];
        const double peer = cv::sampsonDistance(cv::Vec3d(a.x, a.y, 1), cv::Vec3d(b.x, b.y, 1), F);
        const double residual = residualOf(a, b, r, tau);
        // The relative part covers ordinary distances. The absolute 1e-19 leaves room for the
        // floor, whose square is 1e-10 * 1e-10 = 1e-20, when the peer is close to zero.
        EXPECT_NEAR(residual * residual, peer, 1e-9 * peer + 1e-19) << "match " << i;
    }
    // Not symmetric: exchanging the points rates the pair under E^T.
    const cv::Point2d a(0.2, 0.1);
    const cv::Point2d b(-0.3, 0.05);
    EXPECT_GT(std::abs(residualOf(a, b, r, tau) - residualOf(b, a, r, tau)), 1e-6);
}

// A solver moves the pose in the same parameter arrays between evaluations, and the residual
// keeps what it derived from the last pose: every change, however small, and every return to an
// earlier pose must be rated under that pose, on doubles and on Jets alike.
TEST(SampsonResidual, PosesChangedInPlaceAreRatedUnderTheirOwnE) {
    const test::SyntheticMatches matches = test::makeMatches({.count = 6, .seed = 8, .noisePx = 2.0});
    const Eigen::Vector3d r0 = test::vectorOfRotation(matches.truth.R);
    const Eigen::Vector3d t0 = matches.truth.tau();
    struct Pose {
        Eigen::Vector3d r, t;
    };
    // In order: the start, a changed rotation alone, a changed translation alone, a rotation moved
    // by only 1e-12, and the start again. Reuse that compared just one of the two vectors, or
    // compared them with a tolerance, would fail on one of these.
    const Pose poses[] = {{r0, t0},
                          {r0 + Eigen::Vector3d(0.02, -0.01, 0.0), t0},
                          {r0, (t0 + Eigen::Vector3d(0.0, 0.05, 0.0)).normalized()},
                          {r0 + Eigen::Vector3d(0.0, 0.0, 1e-12), t0},
                          {r0, t0}};
    Eigen::Vector3d r;
    Eigen::Vector3d t;
    // These pointers stay the same for the whole test while the assignments in the loop rewrite
    // the values behind them. An unchanged address therefore says nothing about an unchanged pose.
    const double* parameters[] = {r.data(), t.data()};
    std::vector<std::vector<double>> rated(std::size(poses));
    for(std::size_t k = 0; k < std::size(poses); ++k) {
        r = poses[k].r;
        t = poses[k].t;
        cv::Mat F;
        // Builds [R tau]x R, since the translation in camera B's frame is R * tau. Normalizing r
        // is valid because none of the listed rotations is zero.
        cv::eigen2cv(Eigen::Matrix3d(skewSymmetric(Eigen::AngleAxisd(r.norm(), r.normalized()) * t) *
                                     Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix()),
                     F);
        for(std::size_t i = 0; i < matches.a->point->size(); ++i) {
            const cv::Point2d a = (*matches.a->point)[i];
            const cv::Point2d b = (*matches.b->point)[i];
            const double peer = cv::sampsonDistance(cv::Vec3d(a.x, a.y, 1), cv::Vec3d(b.x, b.y, 1), F);
            // Each call makes a new cost object, so anything carried over from one match to the
            // next must live outside that object.
            const double onDoubles = residualOf(a, b, r, t);
            EXPECT_NEAR(onDoubles * onDoubles, peer, 1e-9 * peer + 1e-19) << "pose " << k << " match " << i;
            // The cost function takes ownership of the functor passed to it, so there is no delete
            // here.
            ceres::AutoDiffCostFunction<SampsonErrorCost, 1, 3, 3> automatic(new SampsonErrorCost(a.x, a.y, b.x, b.y));
            double onJets = 0.0;
            double jr[3];
            double jt[3];
            double* jacobians[] = {jr, jt};
            ASSERT_TRUE(automatic.Evaluate(parameters, &onJets, jacobians));
            // Derivatives must not alter the value: the Jet evaluation has to give the double
            // result to within a few units in the last place.
            EXPECT_DOUBLE_EQ(onJets, onDoubles) << "pose " << k << " match " << i;
            rated[k].push_back(onDoubles);
        }
    }
    // Too small a turn for the peer's tolerance, yet a different pose; and the first pose again.
    for(std::size_t i = 0; i < rated[0].size(); ++i) {
        // Compared exactly, since a shift of 1e-12 is far below the tolerance used against OpenCV.
        // A result reused from the first pose would be identical and fail here.
        EXPECT_NE(rated[3][i], rated[0][i]) << "match " << i;
        // Returning to the first pose must reproduce its residuals bit for bit, with nothing left
        // over from the poses in between.
        EXPECT_EQ(rated[4][i], rated[0][i]) << "match " << i;
    }
}

// Ceres's own numeric differentiation as the peer, by central differences. (Its GradientChecker
// lives in Debian's static libceres, whose Eigen result objects do not cross into this build
// safely: AddressSanitizer reports them freed with the wrong allocator. It also uses Ridders'
// method, whose first steps of 1% reach across the kink of |n| / sqrt(d) at n = 0.)
TEST(SampsonResidual, JacobiansAgreeWithCeresNumericDifferentiation) {
    const test::SyntheticMatches matches = test::makeMatches({.count = 5, .seed = 4, .noisePx = 2.0});
    for(std::size_t i = 0; i < matches.a->point->size(); ++i) {
        const cv::Point2d a = (*matches.a->point)[i];
        const cv::Point2d b = (*matches.b->point)[i];
        ceres::AutoDiffCostFunction<SampsonErrorCost, 1, 3, 3> automatic(new SampsonErrorCost(a.x, a.y, b.x, b.y));
        ceres::NumericDiffCostFunction<SampsonErrorCost, ceres::CENTRAL, 1, 3, 3> numeric(
            new SampsonErrorCost(a.x, a.y, b.x, b.y));
        // The pose is moved off the truth so that the derivatives are compared away from the pose
        // that generated the matches.
        Eigen::Vector3d r = test::vectorOfRotation(matches.truth.R) + Eigen::Vector3d(0.01, 0.0, -0.02);
        // No entry near zero, where a relative step means nothing.
        Eigen::Vector3d t = matches.truth.tau() + Eigen::Vector3d(0.0, 0.004, -0.003);
        const double* parameters[] = {r.data(), t.data()};
        double residuals[2];
        // Row 0 holds the automatic derivatives and row 1 the numeric ones. In each row columns 0
        // to 2 are by r and 3 to 5 by t, because Ceres writes one 1 x 3 block per parameter
        // pointer.
        double jacobians[2][6];
        double* automaticJacobians[] = {jacobians[0], jacobians[0] + 3};
        double* numericJacobians[] = {jacobians[1], jacobians[1] + 3};
        ASSERT_TRUE(automatic.Evaluate(parameters, &residuals[0], automaticJacobians));
        ASSERT_TRUE(numeric.Evaluate(parameters, &residuals[1], numericJacobians));
        EXPECT_NEAR(residuals[0], residuals[1], 1e-12 * residuals[1]);
        for(int k = 0; k < 6; ++k)
            EXPECT_NEAR(jacobians[0][k], jacobians[1][k], 1e-6 * (1.0 + std::abs(jacobians[1][k]))) << "match " << i << " entry " << k;
    }
}

// At an exact match the numerator is zero, where a bare square root has an infinite derivative.
// One non-finite Jacobian entry would make the solver's whole step unusable.
TEST(SampsonResidual, JacobianFiniteAtExactMatch) {
    const test::RigTruth truth;
    const Eigen::Vector3d X(-0.5, 0.1, 4.0);
    const Eigen::Vector3d XB = truth.R * X + truth.t;
    ceres::AutoDiffCostFunction<SampsonErrorCost, 1, 3, 3> cost(
        new SampsonErrorCost(X.x() / X.z(), X.y() / X.z(), XB.x() / XB.z(), XB.y() / XB.z()));
    Eigen::Vector3d r = test::vectorOfRotation(truth.R);
    Eigen::Vector3d t = truth.tau();
    const double* parameters[] = {r.data(), t.data()};
    double residual = 0.0;
    double jr[3];
    double jt[3];
    double* jacobians[] = {jr, jt};
    ASSERT_TRUE(cost.Evaluate(parameters, &residual, jacobians));
    for(int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(jr[k]) && std::isfinite(jt[k]));
}

TEST(AngleAxisConversion, RodriguesForEveryNonZeroAngleFirstOrderOnlyAtZero) {
    using Jet = ceres::Jet<double, 3>;
    // Exactly zero: the first-order form, R = I, with the derivative of [r]x.
    {
        // Jet(value, k) seeds a unit derivative in slot k, so v[k] of each result is the
        // derivative by r[k].
        const Jet r[3] = {Jet(0.0, 0), Jet(0.0, 1), Jet(0.0, 2)};
        Jet R[9];
        angleAxisToRotationMatrix(r, R);
        EXPECT_EQ(R[0].a, 1.0);
        EXPECT_EQ(R[1].a, 0.0);
        // R is stored column by column, so entry (row, col) sits at col * 3 + row: R[1] is (1,0),
        // R[2] is (2,0) and R[5] is (2,1).
        EXPECT_EQ(R[1].v[2], 1.0) << "dR(1,0)/dr2 of I + [r]x";
        EXPECT_EQ(R[5].v[0], 1.0) << "dR(2,1)/dr0";
    }
    // A norm of 1e-300 takes the Rodrigues branch (theta^2 would underflow to 0): the value is
    // still I + [r]x and every derivative finite.
    {
        // The norm of (6e-301, -8e-301, 0) is 1e-300. Its square, 1e-600, is below the smallest
        // double, so a branch that tested the squared angle would mistake this vector for zero.
        const Jet r[3] = {Jet(6e-301, 0), Jet(-8e-301, 1), Jet(0.0, 2)};
        Jet R[9];
        angleAxisToRotationMatrix(r, R);
        EXPECT_EQ(R[0].a, 1.0);
        EXPECT_DOUBLE_EQ(R[2].a, 8e-301) << "-r1";
        EXPECT_DOUBLE_EQ(R[5].a, 6e-301) << "r0";
        for(const Jet& entry : R)
            for(int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(entry.v[k]));
    }
    // Ordinary and near-zero angles agree with Eigen.
    for(const Eigen::Vector3d& r : {Eigen::Vector3d(0.3, -1.2, 2.0), Eigen::Vector3d(1e-9, 2e-9, -1e-9),
                                   Eigen::Vector3d(0.0, 0.0, 3.1)}) {
        double R[9];
        angleAxisToRotationMatrix(r.data(), R);
        const Eigen::Matrix3d expected = test::rotationOfVector(r);
        // The third vector's angle of 3.1 is close to pi, so the comparison covers large turns as
        // well as tiny ones.
        for(int col = 0; col < 3; ++col)
            for(int row = 0; row < 3; ++row) EXPECT_NEAR(R[col * 3 + row], expected(row, col), 1e-15);
    }
}

TEST(SampsonAccumulator, SumsCountsAndChecksBounds) {
    const Eigen::Vector3d r(0.0, 0.01, 0.0);
    const Eigen::Vector3d t(-0.075, 0.0, 0.0);
    // Both totals start away from zero to show that the function adds to them and does not reset
    // them.
    double sum = 0.5;
    uint64_t count = 2;
    // The first list drives the loop: when it is empty nothing is added, although the second list
    // has an entry.
    accumulateSampsonErrors({}, {{1, 1}}, r.data(), t.data(), sum, count);
    EXPECT_EQ(sum, 0.5);
    EXPECT_EQ(count, 2u);
    const std::vector<cv::Point2d> first{{0.1, 0.2}, {0.3, -0.1}, {0.0, 0.0}};
    const std::vector<cv::Point2d> second{{0.15, 0.21}, {0.2, -0.05}};
    // The third match has no partner in the second list. Two matches are added before the throw,
    // taking the count from 2 to 4, so a caller that catches the exception holds partial totals.
    EXPECT_THROW(accumulateSampsonErrors(first, second, r.data(), t.data(), sum, count), std::out_of_range);
    EXPECT_EQ(count, 4u) << "the two matches before the missing element stay counted";
    EXPECT_NEAR(sum, 0.5 + residualOf(first[0], second[0], r, t) + residualOf(first[1], second[1], r, t), 1e-15);
}

TEST(RobustLosses, TypesAndScales) {
    for(const uint32_t type : {0u, 8u, 100u}) {
        try {
            // The factory returns a raw pointer owned by the caller. The delete frees the loss
            // should one be returned, before the failure is recorded.
            delete makeLossFunction(type, 1.0);
            ADD_FAILURE() << "type " << type;
        } catch(const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unknown LossFunctionType");
        }
    }
    // Type 1 yields null, which Ceres takes as no robust loss. The NaN scale shows that the scale
    // plays no part for this type.
    EXPECT_EQ(makeLossFunction(1u, std::nan("")), nullptr);

    // Evaluate fills in the value and its first two derivatives at a squared residual. Only the
    // value is compared.
    const auto rho = [](const ceres::LossFunction& loss, double s) {
        double out[3];
        loss.Evaluate(s, out);
        return out[0];
    };
    // Each type against the Ceres class it names, at a few squared residuals.
    const double s = 0.05;
    const ceres::HuberLoss huber(s);
    const ceres::SoftLOneLoss softL1(s);
    const ceres::CauchyLoss cauchy(s);
    const ceres::ArctanLoss arctan(s);
    // The tolerant loss needs a second parameter, and the factory is expected to supply 0.01 for
    // it.
    const ceres::TolerantLoss tolerant(s, 0.01);
    const ceres::TukeyLoss tukey(s);
    const ceres::LossFunction* expected[] = {&huber, &softL1, &cauchy, &arctan, &tolerant, &tukey};
    for(uint32_t type = 2; type <= 7; ++type) {
        const std::unique_ptr<ceres::LossFunction> made(makeLossFunction(type, s));
        ASSERT_NE(made, nullptr);
        // Type 2 maps to entry 0 and type 7 to entry 5. The inputs straddle the squared scale 0.05
        // * 0.05 = 0.0025: Huber, for example, returns 1e-6 unchanged but gives 2 * 0.05 * 1 -
        // 0.0025 = 0.0975 for 1.0.
        for(const double sq : {1e-6, 0.0025, 0.01, 1.0}) EXPECT_EQ(rho(*made, sq), rho(*expected[type - 2], sq)) << type;
    }
    // The single-precision default scale arrives widened, not as 0.0018.
    const double widened = static_cast<double>(CeresSolverParameters{}.lossScale);
    EXPECT_EQ(widened, 0.0017999999690800905);
    const std::unique_ptr<ceres::LossFunction> fromRecord(makeLossFunction(LossFunctionType::HUBER, widened));
    EXPECT_EQ(rho(*fromRecord, 1.0), rho(ceres::HuberLoss(0.0017999999690800905), 1.0));
    // The two scales differ by about 3e-11, which moves Huber's value at 1.0 by about 6e-11. That
    // is enough for an exact comparison to tell them apart.
    EXPECT_NE(rho(*fromRecord, 1.0), rho(ceres::HuberLoss(0.0018), 1.0));
}

TEST(CheiralityCount, CountsFinitePointsInFrontOfBothUnderTheMask) {
    const Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t(-0.1, 0.0, 0.0);
    const cv::Mat P1 = cv::Mat::eye(3, 4, CV_64F);
    cv::Mat P2 = cv::Mat::eye(3, 4, CV_64F);
    P2.at<double>(0, 3) = t.x();
    // In front (depth 2), behind (depth -2), at infinity (identical rays), in front (depth 5).
    auto a = std::make_shared<std::vector<cv::Point2d>>(
        std::vector<cv::Point2d>{{0.1, 0.0}, {0.1, 0.0}, {0.2, 0.3}, {0.0, 0.1}});
    auto b = std::make_shared<std::vector<cv::Point2d>>(
        std::vector<cv::Point2d>{{0.05, 0.0}, {0.15, 0.0}, {0.2, 0.3}, {-0.02, 0.1}});
    // The first and fourth matches count. Masking out the first, as the next check does, leaves
    // one.
    EXPECT_EQ(countInFrontOfBoth(P1, P2, R, t, a, b, {true, true, true, true}), 2u);
    EXPECT_EQ(countInFrontOfBoth(P1, P2, R, t, a, b, {false, true, true, true, true, true}), 1u)
        << "a longer mask is allowed";
    // A mask shorter than the match list is an error and is not read as false for the missing
    // entries.
    EXPECT_THROW(countInFrontOfBoth(P1, P2, R, t, a, b, {true, true}), std::out_of_range);
    auto empty = std::make_shared<std::vector<cv::Point2d>>();
    // Empty or null points in the first image give 0 even though the second list has four entries,
    // so this case is settled before sizes are compared.
    EXPECT_EQ(countInFrontOfBoth(P1, P2, R, t, empty, b, {}), 0u);
    EXPECT_EQ(countInFrontOfBoth(P1, P2, R, t, nullptr, b, {}), 0u);
    auto shorter = std::make_shared<std::vector<cv::Point2d>>(a->begin(), a->begin() + 2);
    try {
        // The mask is long enough for either list, so the error can come only from two points
        // facing four. A mask error would be std::out_of_range, which this catch does not accept.
        countInFrontOfBoth(P1, P2, R, t, shorter, b, {true, true, true, true});
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "CeresProcess: cheirality container size mismatch.");
    }
    try {
        checkNormalizedSizes(*shorter, *b, "sift");
        ADD_FAILURE();
    } catch(const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "CeresProcess: normalized sift container size mismatch.");
    }
}

/// The count as cv::triangulatePoints gives it.
uint64_t openCvCount(const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const std::vector<cv::Point2d>& a,
                     const std::vector<cv::Point2d>& b) {
    cv::Mat P2(3, 4, CV_64F);
    for(int r = 0; r < 3; ++r) {
        for(int c = 0; c < 3; ++c) P2.at<double>(r, c) = R(r, c);
        P2.at<double>(r, 3) = t(r);
    }
    cv::Mat X;
    cv::triangulatePoints(cv::Mat::eye(3, 4, CV_64F), P2, a, b, X);
    // The accessors below read doubles, so the result is converted whatever depth the
    // triangulation returned.
    X.convertTo(X, CV_64F);
    uint64_t count = 0;
    for(int i = 0; i < X.cols; ++i) {
        const double w = X.at<double>(3, i);
        // A fourth homogeneous coordinate near zero means a point at infinity. It must be skipped
        // before the division by w.
        if(!std::isfinite(w) || std::abs(w) < DBL_EPSILON) continue;
        const Eigen::Vector3d p(X.at<double>(0, i) / w, X.at<double>(1, i) / w, X.at<double>(2, i) / w);
        // The depth in camera A is p.z itself, and in camera B it is the z of R p + t. Both must
        // be strictly positive.
        if(p.z() > 0 && (R * p + t).z() > 0) ++count;
    }
    return count;
}

TEST(CheiralityCount, AgreesWithOpenCvsTriangulation) {
    // Noisy matches, wrong matches, and matches at the same ray in both images, under the four
    // poses an essential matrix allows.
    test::SyntheticMatches m = test::makeMatches({.count = 400, .seed = 81, .noisePx = 2.0, .wrongFraction = 0.2});
    // Equal coordinates in both images are parallel rays when R is the identity, which puts these
    // 20 points at infinity for the last pose below.
    for(std::size_t i = 0; i < 20; ++i) (*m.b->point)[i] = (*m.a->point)[i];
    const Eigen::Vector3d t = m.truth.t;
    // A half turn about the baseline, applied after R, changes only the sign of [t]x R. The
    // twisted rotation therefore belongs to the same essential matrix.
    const Eigen::Matrix3d twisted = Eigen::AngleAxisd(std::numbers::pi, t.normalized()).toRotationMatrix() * m.truth.R;
    const cv::Mat P1 = cv::Mat::eye(3, 4, CV_64F);
    // The first four entries are the two rotations with both signs of t. The identity is an extra
    // pose, added for the copied matches.
    for(const auto& [R, tc] : std::vector<std::pair<Eigen::Matrix3d, Eigen::Vector3d>>{
            {m.truth.R, t}, {m.truth.R, -t}, {twisted, t}, {twisted, -t}, {Eigen::Matrix3d::Identity(), t}}) {
        cv::Mat P2(3, 4, CV_64F);
        for(int r = 0; r < 3; ++r) {
            for(int c = 0; c < 3; ++c) P2.at<double>(r, c) = R(r, c);
            P2.at<double>(r, 3) = tc(r);
        }
        const uint64_t ours =
            countInFrontOfBoth(P1, P2, R, tc, m.a->point, m.b->point, std::vector<bool>(m.a->point->size(), true));
        // The counts must agree exactly, so points near infinity or near zero depth have to fall
        // on the same side in both computations.
        EXPECT_EQ(ours, openCvCount(R, tc, *m.a->point, *m.b->point));
    }
}

}  // namespace
}  // namespace vrnf
