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

/// Rodrigues rotation of the rotation vector rvec[0..2] (radians), computed in double precision.
NestedMatrix rvecToRotationMatrix(const double rvec[3]);

}  // namespace tavk::matrix
