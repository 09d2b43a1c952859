// Comparisons, validity tests and printing of the matrix toolkit.

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "tavk/utility/Matrix.hpp"

namespace tavk::matrix {
namespace {

// An element differs only when the difference exceeds the tolerance; a NaN difference does not.
bool differs(float a, float b, float tolerance) {
    // The comparison is strict, so a difference of exactly the tolerance still counts as equal.
    return std::fabs(a - b) > tolerance;
}

}  // namespace

bool isFinitePoint3f(const Point3f& point) {
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

bool mateq(const Matrix3x3& a, const Matrix3x3& b, float tolerance) {
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            if (differs(a[r][c], b[r][c], tolerance)) return false;
    return true;
}

// Shape is compared along with the values. Each row of both matrices must be as long as a[0], so a
// matrix with rows of uneven length is unequal even to itself.
bool mateq(const NestedMatrix& a, const NestedMatrix& b, float tolerance) {
    if (a.size() != b.size()) return false;
    // Two empty matrices are equal; returning here also keeps a[0] below from reading a missing
    // row.
    if (a.empty()) return true;
    const std::size_t n = a[0].size();
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != n || b[r].size() != n) return false;
        for (std::size_t c = 0; c < n; ++c)
            if (differs(a[r][c], b[r][c], tolerance)) return false;
    }
    return true;
}

// Looks only at the top left 4x4 block: further rows and columns are ignored, while a smaller
// matrix is not an identity.
bool isIdentity4x4(const NestedMatrix& matrix, float tolerance) {
    if (matrix.size() < 4) return false;
    for (std::size_t r = 0; r < 4; ++r) {
        if (matrix[r].size() < 4) return false;
        for (std::size_t c = 0; c < 4; ++c)
            if (differs(matrix[r][c], r == c ? 1.0f : 0.0f, tolerance)) return false;
    }
    return true;
}

// Accepts an upper triangular 3x3 matrix whose first two diagonal entries are positive. k[0][1]
// may hold any finite value, but the zeros and the final 1 are compared exactly, so 0.9999 in
// k[2][2] fails.
bool isValidIntrinsicsMatrix(const NestedMatrix& k) {
    if (k.size() != 3) return false;
    for (const auto& row : k)
        if (row.size() != 3) return false;
    for (const auto& row : k)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    if (!(k[0][0] > 0.0f) || !(k[1][1] > 0.0f)) return false;
    return k[1][0] == 0.0f && k[2][0] == 0.0f && k[2][1] == 0.0f && k[2][2] == 1.0f;
}

void validateRotationMatrix3x3(const NestedMatrix& r) {
    if (r.size() != 3 || r[0].size() != 3 || r[1].size() != 3 || r[2].size() != 3)
        throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    for (const auto& row : r)
        for (const float v : row)
            if (!std::isfinite(v)) throw std::runtime_error("Rotation Matrix values should be finite.");
    constexpr float tolerance = 0.001f;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            // The dot product of two columns must be 1 for a column with itself and 0 otherwise. A
            // column of length 1.0004 gives about 1.0008 and passes; one of length 1.001 gives
            // about 1.002 and throws.
            float dot = 0.0f;
            for (std::size_t k = 0; k < 3; ++k) dot += r[k][i] * r[k][j];
            if (std::fabs(dot - (i == j ? 1.0f : 0.0f)) > tolerance)
                throw std::runtime_error("Rotation Matrix must be orthonormal.");
        }
    }
    const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    // Orthonormal columns also admit reflections: diag(1, 1, -1) passes the loop above, but its
    // determinant of -1 is refused here.
    if (std::fabs(det - 1.0f) > tolerance) throw std::runtime_error("Rotation Matrix determinant should be 1.");
}

void printMatrix(const NestedMatrix& matrix) {
    if (matrix.empty()) return;
    // Each row prints as many elements as the first holds: check them all before writing.
    const std::size_t columns = matrix[0].size();
    for (const auto& row : matrix) {
        if (row.size() < columns)
            throw std::runtime_error("All rows of the matrix need at least as many columns as the first row.");
    }
    for (const auto& row : matrix) {
        for (std::size_t c = 0; c < columns; ++c) std::cout << row[c] << " ";
        std::cout << std::endl;
    }
}

}  // namespace tavk::matrix
