#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <utility>
#include <vector>

#include "tavk/common/Point2f.hpp"
#include "tavk/common/Point3f.hpp"

namespace cv {
class Mat;
}

namespace tavk::matrix {

/// Row-major matrices in single precision: nested vectors (one inner vector per row) and fixed arrays.
using NestedMatrix = std::vector<std::vector<float>>;
/// A 2 x 2 matrix, rows first.
using Matrix2x2 = std::array<std::array<float, 2>, 2>;
/// A 3 x 3 matrix, rows first.
using Matrix3x3 = std::array<std::array<float, 3>, 3>;
/// A 4 x 4 matrix, rows first.
using Matrix4x4 = std::array<std::array<float, 4>, 4>;

/// 2D transforms of image points (x, y, 1): rotation by `angleDeg` degrees, scaling, translation.
TAVK_API NestedMatrix createRotationMatrix(float angleDeg);
/// The 3 x 3 scaling by `scaleX`, `scaleY`.
TAVK_API NestedMatrix createScalingMatrix(float scaleX, float scaleY);
/// The 3 x 3 translation by (`offsetX`, `offsetY`) pixels.
TAVK_API NestedMatrix createTranslationMatrix(float offsetX, float offsetY);

/// The 4x4 transform with `rotation` as its upper-left block and `translation` as its last column.
TAVK_API Matrix4x4 createTransformationMatrixInternal(const Matrix3x3& rotation, const std::array<float, 3>& translation);
/// As above; throws std::invalid_argument "Expected a 3x3 rotation matrix." unless 3 rows of 3.
TAVK_API Matrix4x4 createTransformationMatrixInternal(const NestedMatrix& rotation, const std::array<float, 3>& translation);

/// Either rotation form with any point record that has x, y and z (such as tavk::Point3f).
template <typename Point>
requires requires(const Point& p) {
    std::array<float, 3>{p.x, p.y, p.z};
}
Matrix4x4 createTransformationMatrix(const Matrix3x3& rotation, const Point& translation) {
    return createTransformationMatrixInternal(rotation, {translation.x, translation.y, translation.z});
}
/// The same with the rotation as nested vectors.
template <typename Point>
requires requires(const Point& p) {
    std::array<float, 3>{p.x, p.y, p.z};
}
Matrix4x4 createTransformationMatrix(const NestedMatrix& rotation, const Point& translation) {
    return createTransformationMatrixInternal(rotation, {translation.x, translation.y, translation.z});
}

/// Reads a single-precision cv::Mat of exactly 3x3 (4x4) elements, honouring its row step;
/// other sizes throw std::invalid_argument.
TAVK_API Matrix3x3 cvMatToMatrix3x3(const cv::Mat& mat);
/// See cvMatToMatrix3x3.
TAVK_API Matrix4x4 cvMatToMatrix4x4(const cv::Mat& mat);

/// Divides by the last coordinate; throws std::runtime_error when its magnitude is below 1e-6.
TAVK_API std::array<float, 3> dehomogenizePoint3(const std::array<float, 3>& point);
/// See dehomogenizePoint3.
TAVK_API std::array<float, 4> dehomogenizePoint4(const std::array<float, 4>& point);

/// Rodrigues rotation of the rotation vector rvec[0..2] (radians), computed in double precision.
TAVK_API NestedMatrix rvecToRotationMatrix(const double rvec[3]);

/// New single-precision (CV_32F) cv::Mat copies of fixed matrices.
TAVK_API cv::Mat matrix3x3ToCvMat(const Matrix3x3& matrix);
/// See matrix3x3ToCvMat.
TAVK_API cv::Mat matrix4x4ToCvMat(const Matrix4x4& matrix);

/// The matrix as three rows of three.
TAVK_API NestedMatrix matrix3x3ToVectorMatrix(const Matrix3x3& matrix);
/// An empty list gives the zero matrix; any shape but 3x3 throws std::invalid_argument.
TAVK_API Matrix3x3 vectorMatrixToMatrix3x3(const NestedMatrix& matrix);
/// The matrix as four rows of four.
TAVK_API NestedMatrix toVecMatrix4x4(const Matrix4x4& matrix);
/// The upper-left 3x3 block.
TAVK_API Matrix3x3 getRotationMatrixFromProjection4x4(const Matrix4x4& matrix);
/// The upper-left 3x3 block, and the first three elements of column 3, of a transform given as
/// rows; too few rows or columns throw std::invalid_argument.
TAVK_API NestedMatrix extractRotationMatrix(const NestedMatrix& transform);
/// See extractRotationMatrix.
TAVK_API std::vector<float> extractTranslationVector(const NestedMatrix& transform);

/// Rotation vector (axis times angle in [0, pi], radians) of a 3x3 matrix, through the unit
/// quaternion; throws std::invalid_argument "Expected a 3x3 rotation matrix." unless 3x3.
TAVK_API std::vector<float> matrixToVector(const NestedMatrix& rotation);
/// See matrixToVector.
TAVK_API std::vector<float> rotationMatrixToVector(const NestedMatrix& rotation);
/// See matrixToVector.
TAVK_API std::vector<float> matrix3x3ToVector(const Matrix3x3& rotation);

/// Products; each entry is summed in single precision in index order.
TAVK_API Matrix3x3 matMul(const Matrix3x3& a, const Matrix3x3& b);
/// See the 3 x 3 product.
TAVK_API Matrix4x4 matMul(const Matrix4x4& a, const Matrix4x4& b);
/// Rows of A times rows of B; inconsistent shapes throw std::runtime_error.
TAVK_API NestedMatrix matMul(const NestedMatrix& a, const NestedMatrix& b);
/// Matrix times column vector.
TAVK_API std::array<float, 3> matVecMul(const Matrix3x3& matrix, const std::array<float, 3>& vector);
/// Matrix times column vector.
TAVK_API std::array<float, 4> matVecMul(const Matrix4x4& matrix, const std::array<float, 4>& vector);
/// Every row must be as long as the vector, else std::runtime_error.
TAVK_API std::vector<float> matVecMul(const NestedMatrix& matrix, const std::vector<float>& vector);
/// `base` times `transform`: `transform` expressed on top of `base`.
TAVK_API Matrix4x4 rebaseTransformation(const Matrix4x4& transform, const Matrix4x4& base);
/// M (x, y, z, 1) divided by its fourth component; throws std::runtime_error when that is
/// below 1e-6 in magnitude.
TAVK_API Point3f transformPoint3f(const Matrix4x4& matrix, const Point3f& point);

/// Inverses; a determinant of exactly 0 throws std::runtime_error.
TAVK_API Matrix2x2 getMatrixInverse(const Matrix2x2& matrix);
/// See the 2 x 2 inverse.
TAVK_API Matrix3x3 getMatrixInverse(const Matrix3x3& matrix);
/// Inverse of a small square matrix by cofactors, its rows appended to `out` (not cleared).
/// False, with `out` untouched, when the matrix is singular; a matrix that is not square
/// (every row at least as long as the first, which sets the size) throws std::runtime_error.
TAVK_API bool matInv(const NestedMatrix& matrix, NestedMatrix& out);

/// Inverse of the rigid transform [R t]: (R', -R' t).
TAVK_API std::pair<NestedMatrix, std::vector<float>> invertSe3(const NestedMatrix& rotation,
                                                      const std::vector<float>& translation);
/// The same for a 4 x 4 rigid transform.
TAVK_API Matrix4x4 invertSe3Matrix4x4(const Matrix4x4& transform);
/// Replaces a 4x4 rigid transform by its inverse; other shapes throw std::invalid_argument and
/// leave it unchanged.
TAVK_API void invertSe3Matrix4x4InPlace(NestedMatrix& transform);

/// True when x, y and z are all finite.
TAVK_API bool isFinitePoint3f(const Point3f& point);

/// Element-wise comparison: an element differs when |a - b| > tolerance. Row lists of
/// different shapes differ.
TAVK_API bool mateq(const Matrix3x3& a, const Matrix3x3& b, float tolerance);
/// The same for nested matrices.
TAVK_API bool mateq(const NestedMatrix& a, const NestedMatrix& b, float tolerance);
/// True when the top-left 4x4 of `matrix` is the identity within `tolerance`; false when the
/// matrix is smaller than 4x4.
TAVK_API bool isIdentity4x4(const NestedMatrix& matrix, float tolerance);
/// A finite 3x3 [fx s cx; 0 fy cy; 0 0 1] with positive focal lengths.
TAVK_API bool isValidIntrinsicsMatrix(const NestedMatrix& intrinsics);
/// Throws std::runtime_error unless `rotation` is a finite, orthonormal 3x3 matrix with
/// determinant 1 (tolerance 0.001).
TAVK_API void validateRotationMatrix3x3(const NestedMatrix& rotation);

/// The homography H (H[2][2] = 1) that maps each src point to its dst point; throws
/// std::runtime_error when the point pairs do not determine one.
TAVK_API Matrix3x3 getHomographyMatrix(const std::array<Point2f, 4>& src, const std::array<Point2f, 4>& dst);

/// Writes the matrix to standard output, one row per line; rows shorter than the first throw
/// std::runtime_error before anything is written.
TAVK_API void printMatrix(const NestedMatrix& matrix);

}  // namespace tavk::matrix
