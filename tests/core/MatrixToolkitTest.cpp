// The matrix toolkit's edge cases, each with its exact result or message.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <opencv2/core.hpp>

#include "support/ErrorText.hpp"
#include "tavk/utility/Matrix.hpp"

using namespace tavk::matrix;
using tavk::Point2f;
using tavk::Point3f;
using tavk::test::errorOf;
using tavk::test::errorOfType;

namespace {

// Tests copy this and spoil a single entry, so a changed verdict has one cause.
const NestedMatrix IDENTITY4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

}  // namespace

TEST(MatrixToolkit, RotationOfNinetyDegreesKeepsSinglePrecisionCosine) {
    // Pi rounded to float is slightly too large, so the cosine lands just below zero. It is
    // recomputed here in float so that the matrix can be compared exactly.
    const float c = std::cos(90.0f * 3.1415927f / 180.0f);
    EXPECT_NE(c, 0.0f);
    EXPECT_NEAR(c, -4.37e-8f, 1e-9f);
    // The residue must reach the matrix as it is, not snapped to 0, whereas the sine rounds to
    // exactly 1.
    EXPECT_EQ(createRotationMatrix(90.0f), (NestedMatrix{{c, -1, 0}, {1, c, 0}, {0, 0, 1}}));
}

TEST(MatrixToolkit, Conversions) {
    const Matrix3x3 m3{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    const cv::Mat mat3 = matrix3x3ToCvMat(m3);
    EXPECT_EQ(mat3.type(), CV_32F);
    EXPECT_EQ(cvMatToMatrix3x3(mat3), m3);
    Matrix4x4 m4{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m4[r][c] = static_cast<float>(r * 4 + c);
    // A round trip over sixteen distinct values would show a transposed or shifted copy.
    EXPECT_EQ(cvMatToMatrix4x4(matrix4x4ToCvMat(m4)), m4);
    EXPECT_EQ(matrix3x3ToVectorMatrix(m3), (NestedMatrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(toVecMatrix4x4(m4)[2], (std::vector<float>{8, 9, 10, 11}));
    // Keeps the top-left 3x3 and drops the last column and the last row.
    EXPECT_EQ(getRotationMatrixFromProjection4x4(m4), (Matrix3x3{{{0, 1, 2}, {4, 5, 6}, {8, 9, 10}}}));

    // An empty list is accepted and gives all zeros; a partly filled one, as below, throws.
    EXPECT_EQ(vectorMatrixToMatrix3x3({}), Matrix3x3{});
    EXPECT_EQ(vectorMatrixToMatrix3x3({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), m3);
    for (const NestedMatrix& bad : {NestedMatrix{{1, 2, 3}, {4, 5, 6}}, NestedMatrix{{1, 2, 3}, {4, 5}, {7, 8, 9}}}) {
        // The exception type is part of the contract: the shape checks of these conversions raise
        // std::invalid_argument, the product functions further down std::runtime_error.
        EXPECT_EQ(errorOfType<std::invalid_argument>([&] { vectorMatrixToMatrix3x3(bad); }),
                  "Expected a 3x3 vector matrix to convert to 3x3 matrix.");
    }

    // Three rows are enough; the usual bottom row of a 4x4 transform is not required.
    const NestedMatrix transform = {{1, 2, 3, 10}, {4, 5, 6, 20}, {7, 8, 9, 30}};
    EXPECT_EQ(extractRotationMatrix(transform), (NestedMatrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(extractTranslationVector(transform), (std::vector<float>{10, 20, 30}));
    const NestedMatrix twoRows = {{1, 2, 3, 4}, {1, 2, 3, 4}};
    // The short row sits in the middle, so a check of the first row alone would miss it.
    const NestedMatrix shortRow = {{1, 2, 3, 4}, {1, 2}, {1, 2, 3, 4}};
    const NestedMatrix threeColumns = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { extractRotationMatrix(twoRows); }),
              "Expected at least 3 rows in transform matrix.");
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { extractRotationMatrix(shortRow); }),
              "Expected at least 3 columns in transform matrix.");
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { extractTranslationVector(twoRows); }),
              "Expected at least 3 rows in transform matrix.");
    // Three columns satisfy the rotation but not the translation, which is read from the fourth.
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { extractTranslationVector(threeColumns); }),
              "Expected at least 4 columns in transform matrix.");
}

TEST(MatrixToolkit, RotationVectors) {
    // A float can hold 1e-11, so the general formula would leave it off the diagonal. Exact
    // equality with the identity shows that such a small angle counts as no rotation.
    const double tiny[3] = {1e-11, 0, 0};
    EXPECT_EQ(rvecToRotationMatrix(tiny), (NestedMatrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(matrixToVector({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), (std::vector<float>{0, 0, 0}));
    // At a half turn the matrix is symmetric, so the differences of opposite entries are all 0 and
    // say nothing about the axis. Both +z and -z describe this rotation; the result must be +z.
    const auto halfTurn = matrixToVector({{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}});
    EXPECT_EQ(halfTurn, (std::vector<float>{0, 0, static_cast<float>(std::numbers::pi)}));
    // The three entry points must agree to the last bit.
    EXPECT_EQ(rotationMatrixToVector({{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}), halfTurn);
    EXPECT_EQ(matrix3x3ToVector(Matrix3x3{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}), halfTurn);
    EXPECT_EQ(errorOfType<std::invalid_argument>([] {
                  matrixToVector({{1, 0, 0}, {0, 1, 0}});
              }),
              "Expected a 3x3 rotation matrix.");
}

TEST(MatrixToolkit, RowListProducts) {
    const NestedMatrix a23 = {{1, 2, 3}, {4, 5, 6}};
    // Three rows without columns are a valid second factor: the product keeps the two rows of the
    // first and has no columns.
    EXPECT_EQ(matMul(a23, NestedMatrix{{}, {}, {}}), (NestedMatrix{{}, {}}));
    // Row 0 gives 1 + 3 = 4 and 2 + 3 = 5, row 1 gives 4 + 6 = 10 and 5 + 6 = 11.
    EXPECT_EQ(matMul(a23, NestedMatrix{{1, 0}, {0, 1}, {1, 1}}), (NestedMatrix{{4, 5}, {10, 11}}));
    struct Case {
        NestedMatrix a, b;
        const char* error;
    };
    // Each pair breaks one rule. In the two uneven cases the first row and the row counts fit, so
    // only a look at every row finds the fault.
    const std::vector<Case> cases = {
        {{}, {{1}}, "First matrix should not be empty"},
        {{{1}}, {}, "Second matrix should not be empty"},
        {a23, {{1, 2}, {3, 4}}, "Number of columns of A need to match number of rows of B for multiplication."},
        {{{1, 2, 3}, {4, 5}}, {{1}, {1}, {1}}, "All rows of the matrix A need to have the same number of columns."},
        {a23, {{1, 2}, {3}, {5, 6}}, "All rows of the matrix B need to have the same number of columns."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOfType<std::runtime_error>([&] { matMul(c.a, c.b); }), c.error);
    }

    // 1 - 3 = -2 and 4 - 6 = -2.
    EXPECT_EQ(matVecMul(a23, std::vector<float>{1, 0, -1}), (std::vector<float>{-2, -2}));
    EXPECT_EQ(errorOfType<std::runtime_error>([] { matVecMul(NestedMatrix{}, std::vector<float>{1}); }),
              "Matrix should not be empty");
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { matVecMul(a23, std::vector<float>{}); }),
              "Vector should not be empty");
    EXPECT_EQ(errorOfType<std::runtime_error>([&] {
                  matVecMul(a23, std::vector<float>{1, 2});
              }),
              "All matrix rows dimensions need to match the vector size.");
}

TEST(MatrixToolkit, FixedProductsAndTransforms) {
    const Matrix3x3 a{{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}};
    const Matrix3x3 b{{{2, 0, 0}, {0, 3, 0}, {1, 0, 1}}};
    // The top-left entry is 1 * 2 + 2 * 0 + 3 * 1 = 5. With the factors swapped the first row
    // would be 2, 4, 6, so the order is pinned as well.
    EXPECT_EQ(matMul(a, b), (Matrix3x3{{{5, 6, 3}, {4, 3, 4}, {10, 18, 0}}}));
    EXPECT_EQ(matVecMul(a, std::array<float, 3>{1, 1, 1}), (std::array<float, 3>{6, 5, 11}));
    const Matrix4x4 shift{{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}};
    const Matrix4x4 scale{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}};
    // Rebasing multiplies the base (second argument) from the left.
    EXPECT_EQ(rebaseTransformation(shift, scale), matMul(scale, shift));
    // The base doubles the shift of 1 to 2; multiplied the other way round it would stay 1.
    EXPECT_EQ(rebaseTransformation(shift, scale)[0][3], 2.0f);
    // The last component of 1 is what lets the shift act on the vector.
    EXPECT_EQ(matVecMul(shift, std::array<float, 4>{1, 1, 1, 1}), (std::array<float, 4>{2, 3, 4, 1}));
    const auto p = transformPoint3f(shift, Point3f{1, 1, 1});
    EXPECT_EQ((std::array<float, 3>{p.x, p.y, p.z}), (std::array<float, 3>{2, 3, 4}));
    Matrix4x4 flat = shift;
    // With a zero bottom row w is 0 for every point, so the division has to be refused.
    flat[3] = {0, 0, 0, 0};
    EXPECT_EQ(errorOfType<std::runtime_error>([&] {
                  transformPoint3f(flat, Point3f{1, 2, 3});
              }),
              "Cannot dehomogenize point with w close to zero.");
    EXPECT_EQ(errorOfType<std::runtime_error>([] {
                  dehomogenizePoint3({1, 2, 1e-7f});
              }),
              "Cannot dehomogenize point with z close to zero.");
    EXPECT_TRUE(isFinitePoint3f(Point3f{1, 2, 3}));
    // A single coordinate that is infinite or NaN is enough to fail.
    EXPECT_FALSE(isFinitePoint3f(Point3f{1, std::numeric_limits<float>::infinity(), 3}));
    EXPECT_FALSE(isFinitePoint3f(Point3f{1, 2, std::nanf("")}));
}

TEST(MatrixToolkit, Inverses) {
    // The negated zeros off the diagonal equal plain zeros under ==, so their sign does not affect
    // this check.
    EXPECT_EQ(getMatrixInverse(Matrix2x2{{{2, 0}, {0, 4}}}), (Matrix2x2{{{0.5f, -0.0f}, {-0.0f, 0.25f}}}));
    EXPECT_EQ(errorOfType<std::runtime_error>([] {
                  // 1 * 4 - 2 * 2 = 0. The 2x2 and 3x3 versions report this with different
                  // messages.
                  getMatrixInverse(Matrix2x2{{{1, 2}, {2, 4}}});
              }),
              "Determinant is zero");
    EXPECT_EQ(errorOfType<std::runtime_error>([] {
                  getMatrixInverse(Matrix3x3{{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}});
              }),
              "Matrix is singular and cannot be inverted.");

    // Carried through the calls below, each of which depends on what the earlier ones left in it.
    NestedMatrix out;
    EXPECT_TRUE(matInv({{2}}, out));
    EXPECT_EQ(out, (NestedMatrix{{0.5f}}));
    // A singular matrix is an ordinary outcome reported by false; only a wrong shape, as further
    // down, throws.
    EXPECT_FALSE(matInv({{1, 2}, {2, 4}}, out));
    EXPECT_EQ(out, (NestedMatrix{{0.5f}}));  // nothing appended
    EXPECT_TRUE(matInv({{4, 0}, {0, 8}}, out));
    EXPECT_EQ(out, (NestedMatrix{{0.5f}, {0.25f, 0}, {0, 0.125f}}));  // appended after the first
    // Not square, a row shorter than the first, or no rows at all: refused before anything is read.
    for (const NestedMatrix& bad : {NestedMatrix{{1, 2, 3}, {4, 5, 6}}, NestedMatrix{{1, 2}, {3}}, NestedMatrix{}}) {
        EXPECT_EQ(errorOfType<std::runtime_error>([&] { matInv(bad, out); }), "Not a Square Matrix ");
    }
    // One row from the 1x1 case and two from the 2x2 case: neither the singular nor the refused
    // inputs added any.
    EXPECT_EQ(out.size(), 3u);
    // Longer rows are allowed; only their first n elements count.
    NestedMatrix wide;
    EXPECT_TRUE(matInv({{2, 0}, {0, 2, 99}}, wide));
    EXPECT_EQ(wide, (NestedMatrix{{0.5f, -0.0f}, {-0.0f, 0.5f}}));
}

TEST(MatrixToolkit, RigidInverses) {
    const NestedMatrix r = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    // The inverse of a rigid transform is the transposed rotation with the shift turned by it and
    // negated: (1, 2, 3) turns into (2, -1, 3), which gives (-2, 1, -3).
    const auto [rt, t] = invertSe3(r, {1, 2, 3});
    EXPECT_EQ(rt, (NestedMatrix{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}));
    EXPECT_EQ(t, (std::vector<float>{-2, 1, -3}));
    // In turn: a translation of two values, a missing row, and a middle row that is too short.
    for (const auto& [rotation, translation] : std::vector<std::pair<NestedMatrix, std::vector<float>>>{
             {r, {1, 2}}, {{{1, 0, 0}, {0, 1, 0}}, {1, 2, 3}}, {{{1, 0, 0}, {0, 1}, {0, 0, 1}}, {1, 2, 3}}}) {
        // The structured bindings are captured through named references, since C++17 does not
        // allow capturing them directly.
        const auto invert = [&rotation = rotation, &translation = translation] { invertSe3(rotation, translation); };
        EXPECT_EQ(errorOfType<std::invalid_argument>(invert),
                  "Expected a 3x3 rotation matrix and 3x1 translation vector.");
    }

    // The sevens would show up in the result if the bottom row were used; the inverse gets a fresh
    // 0, 0, 0, 1 instead.
    const Matrix4x4 transform{{{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {7, 7, 7, 7}}};
    const Matrix4x4 expected{{{0, 1, 0, -2}, {-1, 0, 0, 1}, {0, 0, 1, -3}, {0, 0, 0, 1}}};
    EXPECT_EQ(invertSe3Matrix4x4(transform), expected);  // row 3 is not read
    NestedMatrix inPlace = toVecMatrix4x4(transform);
    invertSe3Matrix4x4InPlace(inPlace);
    EXPECT_EQ(inPlace, toVecMatrix4x4(expected));
    // Four rows, so counting rows alone would accept it; the missing fourth column must be noticed
    // before the first write.
    NestedMatrix fourByThree = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    const NestedMatrix before = fourByThree;
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { invertSe3Matrix4x4InPlace(fourByThree); }),
              "Expected a 4x4 matrix.");
    EXPECT_EQ(fourByThree, before);
}

TEST(MatrixToolkit, Comparisons) {
    const Matrix3x3 a{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    EXPECT_TRUE(mateq(a, a, 0.0f));
    Matrix3x3 b = a;
    // 0.5 and 9.5 are exact in binary, so the difference meets the tolerance with no rounding.
    b[2][2] = 9.5f;
    EXPECT_TRUE(mateq(a, b, 0.5f));  // a difference equal to the tolerance passes
    EXPECT_FALSE(mateq(a, b, 0.25f));
    // Every ordered comparison with NaN is false, so a test for a difference above the tolerance
    // never fires. Callers who care must check for finite values themselves.
    b[2][2] = std::nanf("");
    EXPECT_TRUE(mateq(a, b, 0.0f));  // a NaN difference never fails

    // Two empty matrices count as equal.
    EXPECT_TRUE(mateq(NestedMatrix{}, NestedMatrix{}, 0.0f));
    EXPECT_FALSE(mateq(NestedMatrix{{1}}, NestedMatrix{{1}, {1}}, 1.0f));
    // Uneven rows are refused even when both sides are the same and the tolerance is generous.
    EXPECT_FALSE(mateq(NestedMatrix{{1, 2}, {3}}, NestedMatrix{{1, 2}, {3}}, 1.0f));
    // The longer row is in the second matrix, so its rows must be measured too.
    EXPECT_FALSE(mateq(NestedMatrix{{1, 2}, {3, 4}}, NestedMatrix{{1, 2}, {3, 4, 5}}, 1.0f));
    EXPECT_TRUE(mateq(NestedMatrix{{1, 2}, {3, 4}}, NestedMatrix{{1, 2}, {3, 4.5f}}, 0.5f));

    NestedMatrix nearly = IDENTITY4;
    // Lies between the two tolerances below, so the verdict depends on the tolerance alone.
    nearly[1][2] = 2e-6f;
    EXPECT_FALSE(isIdentity4x4(nearly, 1e-6f));
    EXPECT_TRUE(isIdentity4x4(nearly, 1e-5f));
    NestedMatrix larger = {{1, 0, 0, 0, 9}, {0, 1, 0, 0, 9}, {0, 0, 1, 0, 9}, {0, 0, 0, 1, 9}, {9, 9, 9, 9, 9}};
    EXPECT_TRUE(isIdentity4x4(larger, 0.0f));  // only the top-left 4x4 counts
    // Too small to hold a 4x4: false, never a read past the rows.
    NestedMatrix shortRow = IDENTITY4;
    shortRow[3].pop_back();
    EXPECT_FALSE(isIdentity4x4(shortRow, 1.0f));
    // A missing fourth row is refused like a missing element, even with a tolerance of 1.
    EXPECT_FALSE(isIdentity4x4({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, 1.0f));
}

TEST(MatrixToolkit, Validity) {
    // A valid matrix has finite entries, a positive diagonal in its first two rows and exactly 0,
    // 0, 1 at the bottom. Each check below breaks or bends one of these.
    const NestedMatrix k = {{500, 0, 320}, {0, 500, 240}, {0, 0, 1}};
    EXPECT_TRUE(isValidIntrinsicsMatrix(k));
    // Returns a changed copy and leaves k alone, so no edit carries over into the next check.
    auto edited = [&](int r, int c, float v) {
        NestedMatrix m = k;
        m[r][c] = v;
        return m;
    };
    EXPECT_TRUE(isValidIntrinsicsMatrix(edited(0, 1, 0.5f)));  // skew is free
    EXPECT_FALSE(isValidIntrinsicsMatrix(edited(2, 2, 0.999f)));
    EXPECT_FALSE(isValidIntrinsicsMatrix(edited(0, 0, -500)));
    EXPECT_FALSE(isValidIntrinsicsMatrix(edited(1, 1, 0)));
    // The bottom row is compared without tolerance, so even 1e-9 is refused.
    EXPECT_FALSE(isValidIntrinsicsMatrix(edited(2, 0, 1e-9f)));
    EXPECT_FALSE(isValidIntrinsicsMatrix(edited(0, 2, std::numeric_limits<float>::infinity())));
    EXPECT_FALSE(isValidIntrinsicsMatrix({{500, 0, 320}, {0, 500, 240}}));
    EXPECT_FALSE(isValidIntrinsicsMatrix({{500, 0, 320}, {0, 500}, {0, 0, 1}}));

    EXPECT_NO_THROW(validateRotationMatrix3x3({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}));
    struct Case {
        NestedMatrix r;
        const char* error;
    };
    // Each entry fails a different rule, apart from the two shapes. A scale of 1.01 gives a
    // squared row length of 1.0201, too far from 1; the last matrix has unit rows but mirrors z,
    // so only the determinant refuses it.
    const std::vector<Case> cases = {
        {{{1, 0, 0}, {0, 1, 0}}, "Rotation Matrix size should always be 3x3 "},
        {{{1, 0, 0}, {0, 1, 0, 0}, {0, 0, 1}}, "Rotation Matrix size should always be 3x3 "},
        {{{1, 0, 0}, {0, std::nanf(""), 0}, {0, 0, 1}}, "Rotation Matrix values should be finite."},
        {{{1.01f, 0, 0}, {0, 1.01f, 0}, {0, 0, 1.01f}}, "Rotation Matrix must be orthonormal."},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, "Rotation Matrix determinant should be 1."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOfType<std::runtime_error>([&] { validateRotationMatrix3x3(c.r); }), c.error);
    }
}

TEST(MatrixToolkit, Homography) {
    const std::array<Point2f, 4> square = {Point2f{0, 0}, Point2f{1, 0}, Point2f{1, 1}, Point2f{0, 1}};
    // Mapping the square onto itself must give the identity, already scaled so that its last entry
    // is 1.
    EXPECT_TRUE(mateq(getHomographyMatrix(square, square), Matrix3x3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1e-6f));
    // Three source points on one line cannot map to three corners of a square, so no homography
    // fits.
    const std::array<Point2f, 4> collinear = {Point2f{0, 0}, Point2f{1, 0}, Point2f{2, 0}, Point2f{0, 1}};
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { getHomographyMatrix(collinear, square); }),
              "Cannot compute homography matrix from the provided point pairs.");
    const std::array<Point2f, 4> same = {Point2f{1, 1}, Point2f{1, 1}, Point2f{1, 1}, Point2f{1, 1}};
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { getHomographyMatrix(same, square); }),
              "Cannot compute homography matrix from the provided point pairs.");
}

TEST(MatrixToolkit, Printing) {
    testing::internal::CaptureStdout();
    printMatrix({{1, 2.5f}, {-3, 4, 99}});
    // The first row sets the width, so the 99 is left out, and every number is followed by a
    // blank, the last in a row included.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 2.5 \n-3 4 \n");
    // A row shorter than the first is refused before anything is written.
    testing::internal::CaptureStdout();
    const auto error = errorOfType<std::runtime_error>([] { printMatrix({{1, 2}, {3}}); });
    // Ends the capture, and shows that all rows are checked before the valid first row is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, "All rows of the matrix need at least as many columns as the first row.");
}
