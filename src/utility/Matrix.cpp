/*
 * Builds, multiplies, inverts and checks small row-major matrices that act on column vectors, so
 * in matMul(a, b) the right-hand matrix is applied first. Results are stored as float; the general
 * 3x3 inverse and the rotation-vector conversion compute in double and narrow at the end.
 * Fixed-size arrays carry their shape in the type, whereas NestedMatrix and cv::Mat inputs have
 * theirs checked at run time. Unusable input is reported by exceptions.
 */
#include "tavk/utility/Matrix.hpp"

#include <cmath>
#include <cstring>
#include <opencv2/core/mat.hpp>
#include <stdexcept>

namespace tavk::matrix {
namespace {

template <std::size_t N>
std::array<std::array<float, N>, N> readMat(const cv::Mat& mat, const char* error) {
    // Checks the shape only. The bytes are copied unconverted, so the elements must be
    // single-channel 32-bit floats.
    if (mat.rows != static_cast<int>(N) || mat.cols != static_cast<int>(N)) throw std::invalid_argument(error);
    std::array<std::array<float, N>, N> out{};
    for (std::size_t r = 0; r < N; ++r) {
        // The row step may exceed the row for sub-matrices, so each row starts at its own step.
        const uchar* row = mat.data + r * mat.step[0];
        std::memcpy(out[r].data(), row, N * sizeof(float));
    }
    return out;
}

// Each entry accumulates in float from 0 in index order, so results match term by term.
template <std::size_t N>
std::array<std::array<float, N>, N> product(const std::array<std::array<float, N>, N>& a,
                                            const std::array<std::array<float, N>, N>& b) {
    std::array<std::array<float, N>, N> r{};
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < N; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    return r;
}

template <std::size_t N>
std::array<float, N> product(const std::array<std::array<float, N>, N>& m, const std::array<float, N>& v) {
    std::array<float, N> r{};
    for (std::size_t i = 0; i < N; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < N; ++k) sum += m[i][k] * v[k];
        r[i] = sum;
    }
    return r;
}

}  // namespace

// A 2D rotation in homogeneous form. An angle of 90 degrees takes (1, 0) to about (0, 1), which
// looks clockwise where y points down.
NestedMatrix createRotationMatrix(float angleDeg) {
    const float radians = (angleDeg * 3.1415927f) / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

NestedMatrix createScalingMatrix(float scaleX, float scaleY) {
    return {{scaleX, 0.0f, 0.0f}, {0.0f, scaleY, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

// The offsets sit in the last column, so they act in full on a point whose third coordinate is 1
// and not at all where it is 0.
NestedMatrix createTranslationMatrix(float offsetX, float offsetY) {
    return {{1.0f, 0.0f, offsetX}, {0.0f, 1.0f, offsetY}, {0.0f, 0.0f, 1.0f}};
}

// The result maps p to rotation * p + translation.
Matrix4x4 createTransformationMatrixInternal(const Matrix3x3& rotation, const std::array<float, 3>& translation) {
    Matrix4x4 out{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) out[r][c] = rotation[r][c];
        out[r][3] = translation[r];
    }
    out[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    return out;
}

Matrix4x4 createTransformationMatrixInternal(const NestedMatrix& rotation, const std::array<float, 3>& translation) {
    if (rotation.size() != 3) throw std::invalid_argument("Expected a 3x3 rotation matrix.");
    Matrix3x3 fixed{};
    for (std::size_t r = 0; r < 3; ++r) {
        // Each row is measured before it is read, since nested rows may differ in length.
        if (rotation[r].size() != 3) throw std::invalid_argument("Expected a 3x3 rotation matrix.");
        for (std::size_t c = 0; c < 3; ++c) fixed[r][c] = rotation[r][c];
    }
    return createTransformationMatrixInternal(fixed, translation);
}

Matrix3x3 cvMatToMatrix3x3(const cv::Mat& mat) {
    return readMat<3>(mat, "Expected a 3x3 cv::Mat to convert to 3x3 matrix.");
}

Matrix4x4 cvMatToMatrix4x4(const cv::Mat& mat) {
    return readMat<4>(mat, "Expected a 4x4 cv::Mat to convert to 4x4 matrix.");
}

std::array<float, 3> dehomogenizePoint3(const std::array<float, 3>& point) {
    // The magnitude is tested, so negative z passes. For example {4, 6, 2} becomes {2, 3, 1}.
    if (std::fabs(point[2]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with z close to zero.");
    return {point[0] / point[2], point[1] / point[2], 1.0f};
}

std::array<float, 4> dehomogenizePoint4(const std::array<float, 4>& point) {
    // The same rule with w as divisor: {2, 4, 6, 2} becomes {1, 2, 3, 1}.
    if (std::fabs(point[3]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with w close to zero.");
    return {point[0] / point[3], point[1] / point[3], point[2] / point[3], 1.0f};
}

// Rodrigues' formula: the vector's direction is the axis and its length the angle in radians. For
// {0, 0, pi/2}, c is 0 and s is 1, so the first row is about {0, -1, 0} and the second {1, 0, 0}.
NestedMatrix rvecToRotationMatrix(const double rvec[3]) {
    const double theta = std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
    // Near zero length the axis is undefined and the division below would break down; such a
    // rotation is taken as identity.
    if (theta < 1e-10) return {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const double kx = rvec[0] / theta, ky = rvec[1] / theta, kz = rvec[2] / theta;
    const double c = std::cos(theta), s = std::sin(theta), C = 1.0 - c;
    auto f = [](double v) { return static_cast<float>(v); };
    return {{f(kx * kx * C + c), f(kx * ky * C - kz * s), f(kx * kz * C + ky * s)},
            {f(kx * ky * C + kz * s), f(ky * ky * C + c), f(ky * kz * C - kx * s)},
            {f(kx * kz * C - ky * s), f(ky * kz * C + kx * s), f(kz * kz * C + c)}};
}

Matrix3x3 matMul(const Matrix3x3& a, const Matrix3x3& b) {
    return product(a, b);
}

Matrix4x4 matMul(const Matrix4x4& a, const Matrix4x4& b) {
    return product(a, b);
}

std::array<float, 3> matVecMul(const Matrix3x3& m, const std::array<float, 3>& v) {
    return product(m, v);
}

std::array<float, 4> matVecMul(const Matrix4x4& m, const std::array<float, 4>& v) {
    return product(m, v);
}

Matrix3x3 getMatrixInverse(const Matrix3x3& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    // Cofactors of the first row serve twice: for the determinant and as the first column of the
    // inverse.
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const double det = a * c00 + b * c01 + c * c02;
    // Only an exact zero is refused; a nearly singular matrix is inverted and yields very large
    // entries.
    if (det == 0.0) throw std::runtime_error("Matrix is singular and cannot be inverted.");
    const double k = 1.0 / det;
    auto s = [k](double v) { return static_cast<float>(v * k); };
    // The transposed cofactors over the determinant. For a diagonal of 2, 4, 1 the determinant is
    // 8 and the first entry is 4 / 8 = 0.5.
    return {{{s(c00), s(-(b * i - c * h)), s(b * f - c * e)},
             {s(c01), s(a * i - c * g), s(-(a * f - c * d))},
             {s(c02), s(-(a * h - b * g)), s(a * e - b * d)}}};
}

// Uses the transpose as the inverse of the rotation, which holds only if the upper-left 3x3 block
// is orthonormal; scale or shear gives a wrong result. The block is not checked, and the bottom
// row is taken to be 0, 0, 0, 1 without being read.
Matrix4x4 invertSe3Matrix4x4(const Matrix4x4& m) {
    Matrix4x4 r{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) r[i][j] = m[j][i];
        // The new translation is minus the transposed rotation times the old one: without
        // rotation, (1, 2, 3) becomes (-1, -2, -3).
        r[i][3] = -(m[0][i] * m[0][3] + m[1][i] * m[1][3] + m[2][i] * m[2][3]);
    }
    r[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    return r;
}

void validateRotationMatrix3x3(const NestedMatrix& r) {
    // The outer size is tested first, so the row accesses after it are valid. A wrong shape raises
    // runtime_error here, but invalid_argument in createTransformationMatrixInternal.
    if (r.size() != 3 || r[0].size() != 3 || r[1].size() != 3 || r[2].size() != 3)
        throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    // Must come before the tolerance tests: a comparison with NaN is false, so NaN would pass
    // them.
    for (const auto& row : r)
        for (const float v : row)
            if (!std::isfinite(v)) throw std::runtime_error("Rotation Matrix values should be finite.");
    constexpr float tolerance = 0.001f;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            // Dot product of columns i and j, which must be 1 for a column with itself and 0 for
            // two different ones.
            const float dot = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > tolerance)
                throw std::runtime_error("Rotation Matrix must be orthonormal.");
        }
    // Orthonormal columns also allow reflections: a diagonal of 1, 1, -1 passes the loop above but
    // has determinant -1.
    const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (std::fabs(det - 1.0f) > tolerance) throw std::runtime_error("Rotation Matrix determinant should be 1.");
}

}  // namespace tavk::matrix
