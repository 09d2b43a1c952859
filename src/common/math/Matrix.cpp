/*
 * Builds 2D and 3D transforms as float matrices and converts them between fixed-size arrays,
 * nested vectors and cv::Mat. Functions taking nested vectors or a cv::Mat check the shape they
 * need and throw std::invalid_argument; the fixed-size ones need no shape check. The matrices are
 * laid out for column vectors, with translation in the last column. The functions share no state
 * and return new values.
 */
#include "tavk/utility/Matrix.hpp"

#include <cmath>
#include <cstring>
#include <opencv2/core/mat.hpp>
#include <stdexcept>

namespace tavk::matrix {
namespace {

// Copies the raw bytes row by row, so mat must hold single-channel 32-bit floats; the test covers
// rows and columns.
template <std::size_t N>
std::array<std::array<float, N>, N> readMat(const cv::Mat& mat, const char* error) {
    if (mat.rows != static_cast<int>(N) || mat.cols != static_cast<int>(N)) throw std::invalid_argument(error);
    std::array<std::array<float, N>, N> out{};
    for (std::size_t r = 0; r < N; ++r) {
        // The row step may exceed the row for sub-matrices, so each row starts at its own step.
        const uchar* row = mat.data + r * mat.step[0];
        std::memcpy(out[r].data(), row, N * sizeof(float));
    }
    return out;
}

}  // namespace

// Positive angles turn the x axis toward the y axis: 90 degrees sends (1, 0) to (0, 1), up to
// rounding. The third row and column let it be multiplied with the scaling and translation
// matrices.
NestedMatrix createRotationMatrix(float angleDeg) {
    const float radians = (angleDeg * 3.1415927f) / 180.0f;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    return {{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

NestedMatrix createScalingMatrix(float scaleX, float scaleY) {
    return {{scaleX, 0.0f, 0.0f}, {0.0f, scaleY, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

// The offsets act on a column vector (x, y, 1): with offsets 5 and 2, (1, 1, 1) becomes (6, 3, 1).
NestedMatrix createTranslationMatrix(float offsetX, float offsetY) {
    return {{1.0f, 0.0f, offsetX}, {0.0f, 1.0f, offsetY}, {0.0f, 0.0f, 1.0f}};
}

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
        if (rotation[r].size() != 3) throw std::invalid_argument("Expected a 3x3 rotation matrix.");
        for (std::size_t c = 0; c < 3; ++c) fixed[r][c] = rotation[r][c];
    }
    // fixed is a Matrix3x3, so this picks the overload above and doesn't call itself.
    return createTransformationMatrixInternal(fixed, translation);
}

Matrix3x3 cvMatToMatrix3x3(const cv::Mat& mat) {
    return readMat<3>(mat, "Expected a 3x3 cv::Mat to convert to 3x3 matrix.");
}

Matrix4x4 cvMatToMatrix4x4(const cv::Mat& mat) {
    return readMat<4>(mat, "Expected a 4x4 cv::Mat to convert to 4x4 matrix.");
}

// The Mat allocates its own memory, so the result doesn't depend on matrix staying alive.
cv::Mat matrix3x3ToCvMat(const Matrix3x3& matrix) {
    cv::Mat out(3, 3, CV_32F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.at<float>(r, c) = matrix[r][c];
    return out;
}

cv::Mat matrix4x4ToCvMat(const Matrix4x4& matrix) {
    cv::Mat out(4, 4, CV_32F);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.at<float>(r, c) = matrix[r][c];
    return out;
}

NestedMatrix matrix3x3ToVectorMatrix(const Matrix3x3& matrix) {
    NestedMatrix out;
    for (const auto& row : matrix) out.emplace_back(row.begin(), row.end());
    return out;
}

Matrix3x3 vectorMatrixToMatrix3x3(const NestedMatrix& matrix) {
    Matrix3x3 out{};
    // An empty input gives an all-zero matrix, not an identity and not an error; other wrong
    // shapes throw.
    if (matrix.empty()) return out;
    if (matrix.size() != 3) throw std::invalid_argument("Expected a 3x3 vector matrix to convert to 3x3 matrix.");
    for (std::size_t r = 0; r < 3; ++r) {
        if (matrix[r].size() != 3)
            throw std::invalid_argument("Expected a 3x3 vector matrix to convert to 3x3 matrix.");
        for (std::size_t c = 0; c < 3; ++c) out[r][c] = matrix[r][c];
    }
    return out;
}

NestedMatrix toVecMatrix4x4(const Matrix4x4& matrix) {
    NestedMatrix out;
    for (const auto& row : matrix) out.emplace_back(row.begin(), row.end());
    return out;
}

// Copies the upper-left block as it is; scale or projection terms in it aren't divided out.
Matrix3x3 getRotationMatrixFromProjection4x4(const Matrix4x4& matrix) {
    Matrix3x3 out{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) out[r][c] = matrix[r][c];
    return out;
}

// Accepts 3x4 as well as 4x4 input; rows and columns beyond the third are ignored.
NestedMatrix extractRotationMatrix(const NestedMatrix& transform) {
    if (transform.size() < 3) throw std::invalid_argument("Expected at least 3 rows in transform matrix.");
    NestedMatrix out;
    for (std::size_t r = 0; r < 3; ++r) {
        if (transform[r].size() < 3) throw std::invalid_argument("Expected at least 3 columns in transform matrix.");
        out.emplace_back(transform[r].begin(), transform[r].begin() + 3);
    }
    return out;
}

std::vector<float> extractTranslationVector(const NestedMatrix& transform) {
    if (transform.size() < 3) throw std::invalid_argument("Expected at least 3 rows in transform matrix.");
    std::vector<float> out;
    for (std::size_t r = 0; r < 3; ++r) {
        // Needs a fourth column, so a plain 3x3 rotation passes extractRotationMatrix but fails
        // here.
        if (transform[r].size() < 4) throw std::invalid_argument("Expected at least 4 columns in transform matrix.");
        out.push_back(transform[r][3]);
    }
    return out;
}

std::array<float, 3> dehomogenizePoint3(const std::array<float, 3>& point) {
    // Values near zero are refused on either side, since dividing by them would blow up. (4, 6, 2)
    // gives (2, 3, 1).
    if (std::fabs(point[2]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with z close to zero.");
    return {point[0] / point[2], point[1] / point[2], 1.0f};
}

std::array<float, 4> dehomogenizePoint4(const std::array<float, 4>& point) {
    if (std::fabs(point[3]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with w close to zero.");
    return {point[0] / point[3], point[1] / point[3], point[2] / point[3], 1.0f};
}

// Rodrigues' formula: the direction of rvec is the axis and its length the angle in radians. For
// (0, 0, pi/2), c is 0 while s and C are 1, which gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
NestedMatrix rvecToRotationMatrix(const double rvec[3]) {
    const double theta = std::sqrt(rvec[0] * rvec[0] + rvec[1] * rvec[1] + rvec[2] * rvec[2]);
    // A zero vector has no direction to normalize, and dividing by theta would give NaN, so the
    // identity is returned.
    if (theta < 1e-10) return {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const double kx = rvec[0] / theta, ky = rvec[1] / theta, kz = rvec[2] / theta;
    const double c = std::cos(theta), s = std::sin(theta), C = 1.0 - c;
    auto f = [](double v) { return static_cast<float>(v); };
    return {{f(kx * kx * C + c), f(kx * ky * C - kz * s), f(kx * kz * C + ky * s)},
            {f(kx * ky * C + kz * s), f(ky * ky * C + c), f(ky * kz * C - kx * s)},
            {f(kx * kz * C - ky * s), f(ky * kz * C + kx * s), f(kz * kz * C + c)}};
}

}  // namespace tavk::matrix
