#pragma once

#include <array>
#include <vector>

namespace cv {
class Mat;
}

namespace tavk::matrix {

/// Row-major matrices in single precision: nested vectors (one inner vector per row) and fixed arrays.
using NestedMatrix = std::vector<std::vector<float>>;
using Matrix3x3 = std::array<std::array<float, 3>, 3>;
using Matrix4x4 = std::array<std::array<float, 4>, 4>;

/// 2D transforms of image points (x, y, 1): rotation by `angleDeg` degrees, scaling, translation.
NestedMatrix createRotationMatrix(float angleDeg);
NestedMatrix createScalingMatrix(float scaleX, float scaleY);
NestedMatrix createTranslationMatrix(float offsetX, float offsetY);

/// The 4x4 transform with `rotation` as its upper-left block and `translation` as its last column.
Matrix4x4 createTransformationMatrixInternal(const Matrix3x3& rotation, const std::array<float, 3>& translation);
/// As above; throws std::invalid_argument "Expected a 3x3 rotation matrix." unless 3 rows of 3.
Matrix4x4 createTransformationMatrixInternal(const NestedMatrix& rotation, const std::array<float, 3>& translation);

/// Either rotation form with any point record that has x, y and z (such as tavk::Point3f).
template <typename Point>
requires requires(const Point& p) {
    std::array<float, 3>{p.x, p.y, p.z};
}
Matrix4x4 createTransformationMatrix(const Matrix3x3& rotation, const Point& translation) {
    return createTransformationMatrixInternal(rotation, {translation.x, translation.y, translation.z});
}
template <typename Point>
requires requires(const Point& p) {
    std::array<float, 3>{p.x, p.y, p.z};
}
Matrix4x4 createTransformationMatrix(const NestedMatrix& rotation, const Point& translation) {
    return createTransformationMatrixInternal(rotation, {translation.x, translation.y, translation.z});
}

/// Reads a single-precision cv::Mat of exactly 3x3 (4x4) elements, honouring its row step;
/// other sizes throw std::invalid_argument.
Matrix3x3 cvMatToMatrix3x3(const cv::Mat& mat);
Matrix4x4 cvMatToMatrix4x4(const cv::Mat& mat);

/// Divides by the last coordinate; throws std::runtime_error when its magnitude is below 1e-6.
std::array<float, 3> dehomogenizePoint3(const std::array<float, 3>& point);
std::array<float, 4> dehomogenizePoint4(const std::array<float, 4>& point);

/// Products A·B and M·v of the fixed-size forms; each entry accumulates in float in index order.
Matrix3x3 matMul(const Matrix3x3& a, const Matrix3x3& b);
Matrix4x4 matMul(const Matrix4x4& a, const Matrix4x4& b);
std::array<float, 3> matVecMul(const Matrix3x3& m, const std::array<float, 3>& v);
std::array<float, 4> matVecMul(const Matrix4x4& m, const std::array<float, 4>& v);

/// Inverse by the adjugate over the determinant, computed in double and stored as float;
/// throws std::runtime_error "Matrix is singular and cannot be inverted." for a determinant of 0.
Matrix3x3 getMatrixInverse(const Matrix3x3& m);

/// [R' -R't; 0 0 0 1] of a rigid [R t; 0 0 0 1]; row 3 is not read.
Matrix4x4 invertSe3Matrix4x4(const Matrix4x4& m);

/// M·(x, y, z, 1) divided by its fourth component; throws when its magnitude is below 1e-6.
template <typename Point>
Point transformPoint3f(const Matrix4x4& m, const Point& p) {
    const auto q = dehomogenizePoint4(matVecMul(m, std::array<float, 4>{p.x, p.y, p.z, 1.0f}));
    Point out = p;
    out.x = q[0];
    out.y = q[1];
    out.z = q[2];
    return out;
}

/// Throws std::runtime_error naming the first failed test: shape ("Rotation Matrix size should
/// always be 3x3 "), finiteness, orthonormality, determinant (tolerance 0.001, float arithmetic).
void validateRotationMatrix3x3(const NestedMatrix& r);

/// Rodrigues rotation of the rotation vector rvec[0..2] (radians), computed in double precision.
NestedMatrix rvecToRotationMatrix(const double rvec[3]);

}  // namespace tavk::matrix
