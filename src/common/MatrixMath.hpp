#pragma once
// Small single-precision matrix helpers for the geometry records; internal to the library.

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/Point3f.hpp"

namespace tavk::impl::mat {

using Matrix3 = std::array<std::array<float, 3>, 3>;
using Matrix4 = std::array<std::array<float, 4>, 4>;
using Vec3 = std::array<float, 3>;

inline Matrix3 mul(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

inline Matrix4 mul(const Matrix4& a, const Matrix4& b) {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    return r;
}

inline Vec3 mul(const Matrix3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

/// General 3x3 inverse (adjugate over determinant, in double); a determinant of exactly 0 throws.
Matrix3 inverse(const Matrix3& m);

/// (x / z, y / z, 1); throws when |z| < 1e-6.
Vec3 dehomogenize(const Vec3& v);

/// Maps the pixel (x, y) through m with the division by the third component.
inline std::array<float, 2> mapPoint(const Matrix3& m, float x, float y) {
    const auto v = dehomogenize(mul(m, Vec3{x, y, 1.0f}));
    return {v[0], v[1]};
}

/// Applies a 4x4 homogeneous transform; throws when |w| < 1e-6.
Point3f transformPoint(const Matrix4& m, const Point3f& p);

/// [R' -R't; 0 0 0 1] of a rigid [R t; 0 0 0 1].
Matrix4 invertRigid(const Matrix4& m);

/// Throws std::runtime_error naming the first failed test (shape, finiteness, orthonormality,
/// determinant; tolerance 0.001).
void validateRotation(const std::vector<std::vector<float>>& r);

const char* socketName(CameraBoardSocket socket);
const char* modelName(CameraModel model);

}  // namespace tavk::impl::mat
