/*
 * Holds the matrix functions to small examples that can be worked out by hand. Results made of
 * small integers are compared exactly, while those that pass through trigonometry or division get
 * a tolerance. Refused input is identified by its full message, so rewording an error breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "support/ErrorText.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/utility/Matrix.hpp"

using namespace tavk::matrix;
using tavk::test::errorOf;

namespace {

// A bare struct, to show that createTransformationMatrix needs only x, y and z members and not the
// library's own point type.
struct Point {
    float x, y, z;
};

// Sizes are asserted before anything is indexed. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectNear(const NestedMatrix& m, const NestedMatrix& expected, float tolerance) {
    ASSERT_EQ(m.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(m[r].size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], expected[r][c], tolerance) << r << "," << c;
    }
}

TEST(Matrix, TwoDimensionalTransforms) {
    // A tolerance is needed because the float cosine of 90 degrees is not exactly 0.
    expectNear(createRotationMatrix(90), {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, 1e-6f);
    // A scale of 0 is accepted, although the result cannot be inverted.
    EXPECT_EQ(createScalingMatrix(2, 0), (NestedMatrix{{2, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
    EXPECT_EQ(createTranslationMatrix(3, -4), (NestedMatrix{{1, 0, 3}, {0, 1, -4}, {0, 0, 1}}));
}

TEST(Matrix, TransformationMatrix) {
    // Not a real rotation: the function only places the nine values and checks their shape, and
    // distinct numbers reveal a swapped index.
    const Matrix3x3 rotation{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    const Matrix4x4 expected{{{1, 2, 3, 10}, {4, 5, 6, 20}, {7, 8, 9, 30}, {0, 0, 0, 1}}};
    EXPECT_EQ(createTransformationMatrix(rotation, Point{10, 20, 30}), expected);
    EXPECT_EQ(createTransformationMatrix(NestedMatrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, Point{10, 20, 30}), expected);
    EXPECT_EQ(createTransformationMatrixInternal(rotation, {10, 20, 30}), expected);
    // One row too long, then one row missing; both get the same message.
    for (const NestedMatrix& bad :
         {NestedMatrix{{1, 2, 3}, {4, 5, 6, 0}, {7, 8, 9}}, NestedMatrix{{1, 2, 3}, {4, 5, 6}}}) {
        EXPECT_EQ(errorOf([&] { createTransformationMatrix(bad, Point{}); }), "Expected a 3x3 rotation matrix.");
    }
}

TEST(Matrix, FromCvMat) {
    // Each value spells its own position: 23 is row 2, column 3.
    cv::Mat big(5, 6, CV_32F);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) big.at<float>(r, c) = static_cast<float>(r * 10 + c);
    // A sub-matrix whose row step is longer than its row.
    const cv::Mat sub = big(cv::Rect(1, 1, 3, 3));
    // The view starts at row 1, column 1, and its rows lie six floats apart. Copying nine floats
    // in one run would give 14 as the fourth value instead of 21.
    EXPECT_EQ(cvMatToMatrix3x3(sub), (Matrix3x3{{{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}}));
    // Rect takes x before y, so this view covers columns 2 to 5 of rows 1 to 4, and its last row
    // is row 4 of big.
    EXPECT_EQ(cvMatToMatrix4x4(big(cv::Rect(2, 1, 4, 4)))[3], (std::array<float, 4>{42, 43, 44, 45}));
    EXPECT_EQ(errorOf([&] { cvMatToMatrix4x4(sub); }), "Expected a 4x4 cv::Mat to convert to 4x4 matrix.");
    EXPECT_EQ(errorOf([&] { cvMatToMatrix3x3(big); }), "Expected a 3x3 cv::Mat to convert to 3x3 matrix.");
}

TEST(Matrix, Dehomogenize) {
    // Every coordinate is divided by the last one, which itself becomes 1.
    EXPECT_EQ(dehomogenizePoint3({2, 4, 2}), (std::array<float, 3>{1, 2, 1}));
    EXPECT_EQ(dehomogenizePoint4({2, 4, 6, 2}), (std::array<float, 4>{1, 2, 3, 1}));
    EXPECT_EQ(errorOf([] { dehomogenizePoint3({1, 1, 1e-7f}); }), "Cannot dehomogenize point with z close to zero.");
    // The limit applies to the magnitude, so a tiny negative w is refused like a positive one.
    EXPECT_EQ(errorOf([] {
                  dehomogenizePoint4({1, 1, 1, -1e-7f});
              }),
              "Cannot dehomogenize point with w close to zero.");
    EXPECT_NO_THROW(dehomogenizePoint3({1, 1, -1e-6f}));  // the guard is strict
}

TEST(Matrix, RotationVector) {
    // A zero vector has no axis, and dividing by its length would give NaN; the result must be the
    // exact identity.
    const double zero[3] = {0, 0, 0};
    EXPECT_EQ(rvecToRotationMatrix(zero), (NestedMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    // A quarter turn about z, which carries the x axis onto the y axis.
    const double quarterZ[3] = {0, 0, std::numbers::pi / 2};
    expectNear(rvecToRotationMatrix(quarterZ), {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, 1e-6f);
    // Agrees with OpenCV's Rodrigues on a general vector.
    const double general[3] = {0.3, -1.2, 0.7};
    cv::Mat expected;
    cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(general)), expected);
    const auto m = rvecToRotationMatrix(general);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], expected.at<double>(r, c), 1e-6);
}

TEST(Matrix, ProductsInverseAndRigidForms) {
    // The determinant is -24 + 40 - 15 = 1, so the inverse equals the adjugate and has whole
    // numbers.
    const Matrix3x3 a{{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}};
    const Matrix3x3 inverse = getMatrixInverse(a);
    // The textbook inverse of this matrix is integral.
    const Matrix3x3 expected{{{-24, 18, 5}, {20, -15, -4}, {-5, 4, 1}}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(inverse[r][c], expected[r][c], 1e-4f);
    const Matrix3x3 product = matMul(a, inverse);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(product[r][c], r == c ? 1.0f : 0.0f, 1e-4f);
    // Multiplying by ones gives the row sums: 1 + 2 + 3, 0 + 1 + 4 and 5 + 6 + 0.
    EXPECT_EQ(matVecMul(a, std::array<float, 3>{1, 1, 1}), (std::array<float, 3>{6, 5, 11}));
    // The second row is twice the first, so the determinant is 0.
    EXPECT_EQ(errorOf([] { getMatrixInverse(Matrix3x3{{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}); }),
              "Matrix is singular and cannot be inverted.");

    // A quarter turn about z followed by a shift of (5, -2, 3).
    const Matrix4x4 rigid{{{0, -1, 0, 5}, {1, 0, 0, -2}, {0, 0, 1, 3}, {0, 0, 0, 1}}};
    const Matrix4x4 back = matMul(invertSe3Matrix4x4(rigid), rigid);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(back[r][c], r == c ? 1.0f : 0.0f);
    // The turn takes (1, 0, 0) to (0, 1, 0), and the shift then gives (5, -1, 3).
    const auto moved = transformPoint3f(rigid, tavk::Point3f{1, 0, 0});
    EXPECT_FLOAT_EQ(moved.x, 5);
    EXPECT_FLOAT_EQ(moved.y, -1);
    EXPECT_FLOAT_EQ(moved.z, 3);
    EXPECT_NO_THROW(validateRotationMatrix3x3({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}));
    // The blank at the end belongs to the message, and the comparison needs it.
    EXPECT_EQ(errorOf([] { validateRotationMatrix3x3({{1, 0}, {0, 1}}); }), "Rotation Matrix size should always be 3x3 ");
    // The first row has length 2, so the rows are perpendicular but not all of unit length.
    EXPECT_EQ(errorOf([] { validateRotationMatrix3x3({{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}); }),
              "Rotation Matrix must be orthonormal.");
    // A mirror image has perpendicular unit rows and passes as orthonormal; only its determinant
    // of -1 tells it from a rotation.
    EXPECT_EQ(errorOf([] { validateRotationMatrix3x3({{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); }),
              "Rotation Matrix determinant should be 1.");
}

}  // namespace
