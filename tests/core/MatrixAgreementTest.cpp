// The matrix toolkit against OpenCV and Eigen on random, well-conditioned inputs.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tavk/utility/Matrix.hpp"

using namespace tavk::matrix;
using tavk::Point2f;

namespace {

// The seed is fixed so that a failure can be repeated. The tests share this generator, so running
// one alone, or adding a draw, changes the inputs of those after it.
std::mt19937 rng(20261217);

double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Vectors shorter than 0.1 are drawn again, since normalizing one close to zero would divide by a
// tiny length.
Eigen::Vector3d randomAxis() {
    Eigen::Vector3d v(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
    while (v.norm() < 0.1) v = Eigen::Vector3d(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
    return v.normalized();
}

// Angles over the whole range, with the ends near 0 and near pi included.
std::vector<double> testAngles() {
    // Near 0 a formula that divides by the angle or its sine loses digits; near pi the
    // antisymmetric part of the matrix fades, and with it the easy way to the axis.
    std::vector<double> angles = {1e-7, 1e-4, 0.01, std::numbers::pi - 1e-3, std::numbers::pi - 1e-5};
    for (int i = 0; i < 40; ++i) angles.push_back(uniform(0.05, std::numbers::pi - 0.05));
    return angles;
}

// Largest absolute difference of any element. The bounds come from the reference, so ours needs at
// least that many rows and columns, and the reference must be CV_64F because at<double> reads the
// raw storage.
template <typename Matrix>
double maxDifference(const Matrix& ours, const cv::Mat& theirs) {
    double worst = 0;
    for (int r = 0; r < theirs.rows; ++r)
        for (int c = 0; c < theirs.cols; ++c)
            worst = std::max(worst, std::fabs(double(ours[r][c]) - theirs.at<double>(r, c)));
    return worst;
}

// A matrix with a dominant diagonal, so its condition number stays small.
cv::Mat wellConditioned(int n) {
    cv::Mat m(n, n, CV_64F);
    // Diagonal entries have a magnitude between 3 and 5, the others at most 1. For n = 3 the two
    // others in a row add up to at most 2, so the matrix cannot be singular. The random sign
    // brings in negative pivots and determinants of both signs.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) m.at<double>(r, c) = uniform(-1, 1) + (r == c ? (uniform(0, 1) < 0.5 ? 4 : -4) : 0);
    return m;
}

}  // namespace

TEST(MatrixAgreement, RotationVectorToMatrixAgreesWithRodriguesAndEigen) {
    for (const double angle : testAngles()) {
        const Eigen::Vector3d axis = randomAxis();
        // A rotation vector is the unit axis times the angle in radians.
        const double rvec[3] = {axis.x() * angle, axis.y() * angle, axis.z() * angle};
        // Adds the angle to the message of any failure in this pass.
        SCOPED_TRACE(angle);
        cv::Mat expected;
        // The Mat is only a header over rvec, whose constructor wants a non-const pointer;
        // Rodrigues just reads its input.
        cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(rvec)), expected);
        const auto ours = rvecToRotationMatrix(rvec);
        EXPECT_LT(maxDifference(ours, expected), 1e-6);
        const Eigen::Matrix3d eigen = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours[r][c], eigen(r, c), 1e-6);
    }
}

TEST(MatrixAgreement, MatrixToRotationVectorAgreesWithRodrigues) {
    for (const double angle : testAngles()) {
        const Eigen::Vector3d axis = randomAxis();
        SCOPED_TRACE(angle);
        // Built by Eigen and not by rvecToRotationMatrix, so an error there cannot hide one in
        // matrixToVector.
        const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
        NestedMatrix rf(3, std::vector<float>(3));
        cv::Mat rd(3, 3, CV_64F);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                rf[i][j] = static_cast<float>(r(i, j));
                rd.at<double>(i, j) = rf[i][j];  // both start from the same float matrix
            }
        cv::Mat expected;
        cv::Rodrigues(rd, expected);
        const auto ours = matrixToVector(rf);
        // Single-precision input: about 1e-7 per element, amplified near pi where the axis is
        // recovered from the symmetric part.
        const double tolerance = angle > 3.1 ? 2e-3 : 2e-6;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(ours[i], expected.at<double>(i), tolerance) << i;
        // The round trip returns a rotation equal to the start.
        const double back[3] = {ours[0], ours[1], ours[2]};
        // Compared as matrices, where the limit of 1e-5 also holds near pi and needs no wider
        // allowance.
        EXPECT_TRUE(mateq(rvecToRotationMatrix(back), rf, 1e-5f));
    }
}

TEST(MatrixAgreement, InversesAgreeWithOpenCvAndEigen) {
    for (int trial = 0; trial < 30; ++trial) {
        const cv::Mat m3 = wellConditioned(3);
        Matrix3x3 fixed{};
        NestedMatrix rows(3, std::vector<float>(3));
        // The chained assignment passes on the rounded float, so the fixed matrix and the row list
        // hold identical values.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rows[r][c] = fixed[r][c] = static_cast<float>(m3.at<double>(r, c));
        cv::Mat m3f;
        // The reference has to invert the rounded floats, not the doubles of m3, or the rounding
        // would count as an error of the inverse. The inner Mat borrows the storage of fixed;
        // convertTo makes a copy of its own.
        cv::Mat(3, 3, CV_32F, fixed.data()).convertTo(m3f, CV_64F);
        cv::Mat expected;
        cv::invert(m3f, expected, cv::DECOMP_LU);
        EXPECT_LT(maxDifference(getMatrixInverse(fixed), expected), 1e-6);
        // Declared inside the loop because matInv appends its rows to what the output already
        // holds.
        NestedMatrix out;
        // ASSERT, since maxDifference would index rows that a failed call never added.
        ASSERT_TRUE(matInv(rows, out));
        EXPECT_LT(maxDifference(out, expected), 1e-5);

        for (const int n : {4, 5}) {
            const cv::Mat m = wellConditioned(n);
            NestedMatrix general(n, std::vector<float>(n));
            // Doubles that hold the rounded float values, for the same reason as m3f above.
            cv::Mat asFloat(n, n, CV_64F);
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    asFloat.at<double>(r, c) = general[r][c] = static_cast<float>(m.at<double>(r, c));
            cv::Mat inverse;
            // For an invertible matrix the SVD pseudo-inverse equals the inverse, reached by
            // another method than elimination.
            cv::invert(asFloat, inverse, cv::DECOMP_SVD);
            NestedMatrix result;
            ASSERT_TRUE(matInv(general, result));
            EXPECT_LT(maxDifference(result, inverse), 1e-5) << n;
        }

        // Random() lies in [-1, 1], so the diagonal is between 2 and 4 and the determinant at
        // least 2 * 2 - 1 = 3. Its numbers do not come from rng.
        const Eigen::Matrix2d e = Eigen::Matrix2d::Random() + 3 * Eigen::Matrix2d::Identity();
        const Matrix2x2 m2{{{float(e(0, 0)), float(e(0, 1))}, {float(e(1, 0)), float(e(1, 1))}}};
        const Eigen::Matrix2d eInv = Eigen::Matrix2d{{m2[0][0], m2[0][1]}, {m2[1][0], m2[1][1]}}.inverse();
        const auto inv2 = getMatrixInverse(m2);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) EXPECT_NEAR(inv2[r][c], eInv(r, c), 1e-6);
    }
}

TEST(MatrixAgreement, RigidInverseAndProductsAgreeWithOpenCv) {
    for (int trial = 0; trial < 30; ++trial) {
        // The length can reach sqrt(12), about 3.46, so some of these angles may pass pi.
        const double rvec[3] = {uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        const auto r = rvecToRotationMatrix(rvec);
        const Matrix4x4 t =
            createTransformationMatrix(r, tavk::Point3f(uniform(-5, 5), uniform(-5, 5), uniform(-5, 5)));
        cv::Mat td;
        matrix4x4ToCvMat(t).convertTo(td, CV_64F);
        cv::Mat expected;
        // A general inverse knows nothing of the rigid form, which makes it an independent check
        // of the rigid one.
        cv::invert(td, expected, cv::DECOMP_LU);
        EXPECT_LT(maxDifference(invertSe3Matrix4x4(t), expected), 1e-5);

        const Matrix4x4 other = invertSe3Matrix4x4(t);
        cv::Mat od;
        matrix4x4ToCvMat(other).convertTo(od, CV_64F);
        // The fixed-size and the row-list overload are held to the same double-precision product,
        // which is close to the identity here.
        EXPECT_LT(maxDifference(matMul(t, other), td * od), 1e-5);
        EXPECT_LT(maxDifference(matMul(toVecMatrix4x4(t), toVecMatrix4x4(other)), td * od), 1e-5);
    }
}

TEST(MatrixAgreement, HomographyAgreesWithGetPerspectiveTransform) {
    for (int trial = 0; trial < 50; ++trial) {
        std::array<Point2f, 4> src, dst;
        std::vector<cv::Point2f> cvSrc, cvDst;
        // Point i of src belongs to point i of dst. Four pairs give eight equations for the eight
        // free entries of a homography.
        const float corners[4][2] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
        for (int i = 0; i < 4; ++i) {
            // Corners of a rectangle moved by up to a fifth of its size: always a convex quad.
            src[i] = Point2f(corners[i][0] + float(uniform(-100, 100)), corners[i][1] + float(uniform(-80, 80)));
            dst[i] =
                Point2f(corners[i][0] * 0.5f + float(uniform(-60, 60)), corners[i][1] * 0.5f + float(uniform(-50, 50)));
            cvSrc.emplace_back(src[i].x, src[i].y);
            cvDst.emplace_back(dst[i].x, dst[i].y);
        }
        // A homography is defined only up to scale. OpenCV sets the last entry to 1, so the
        // element-wise comparison also requires that scaling of ours.
        const cv::Mat expected = cv::getPerspectiveTransform(cvSrc, cvDst);
        const auto h = getHomographyMatrix(src, dst);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const double e = expected.at<double>(r, c);
                // Relative above 1 and absolute below: an entry of 300 may differ by 3e-3, one of
                // 0.001 by 1e-5.
                EXPECT_NEAR(h[r][c], e, 1e-5 * std::max(1.0, std::fabs(e))) << r << "," << c;
            }
    }
}
