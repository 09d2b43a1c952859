// Products, inverses and rigid-transform inverses of the matrix toolkit.

#include <cmath>
#include <stdexcept>

#include "tavk/utility/Matrix.hpp"

namespace tavk::matrix {
namespace {

// The result is built in its own array and returned by value, so a and b may be the same matrix.
template <std::size_t N>
std::array<std::array<float, N>, N> multiply(const std::array<std::array<float, N>, N>& a,
                                             const std::array<std::array<float, N>, N>& b) {
    std::array<std::array<float, N>, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < N; ++k) sum += a[i][k] * b[k][j];
            out[i][j] = sum;
        }
    }
    return out;
}

template <std::size_t N>
std::array<float, N> multiply(const std::array<std::array<float, N>, N>& m, const std::array<float, N>& v) {
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < N; ++k) sum += m[i][k] * v[k];
        out[i] = sum;
    }
    return out;
}

// The rows of `m` without row `row` and column `column`, order kept.
NestedMatrix minor(const NestedMatrix& m, std::size_t row, std::size_t column, std::size_t n) {
    NestedMatrix out;
    out.reserve(n - 1);
    for (std::size_t r = 0; r < n; ++r) {
        if (r == row) continue;
        std::vector<float> line;
        line.reserve(n - 1);
        for (std::size_t c = 0; c < n; ++c) {
            if (c != column) line.push_back(m[r][c]);
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Laplace expansion along the first row of the leading n x n block.
float determinant(const NestedMatrix& m, std::size_t n) {
    if (n == 1) return m[0][0];
    float det = 0.0f;
    float sign = 1.0f;
    for (std::size_t f = 0; f < n; ++f) {
        // The sign alternates along the first row. For {{1, 2}, {3, 4}} the terms are 4 * 1 and 3
        // * -2, which add up to -2. The work grows with the factorial of n, so this suits small
        // matrices.
        det += determinant(minor(m, 0, f, n), n - 1) * (sign * m[0][f]);
        sign = -sign;
    }
    return det;
}

// -(R' t), each component summed down the column of R.
std::array<float, 3> rigidInverseTranslation(const auto& r, const auto& t) {
    std::array<float, 3> out{};
    // r is read as r[row][column] with both below 3, so a 4x4 transform can be passed as it is.
    for (std::size_t i = 0; i < 3; ++i) out[i] = -(r[0][i] * t[0] + r[1][i] * t[1] + r[2][i] * t[2]);
    return out;
}

}  // namespace

Matrix3x3 matMul(const Matrix3x3& a, const Matrix3x3& b) {
    return multiply(a, b);
}

Matrix4x4 matMul(const Matrix4x4& a, const Matrix4x4& b) {
    return multiply(a, b);
}

// The shape comes from the first rows: a 2x3 times a 3x2 matrix gives 2x2. The other rows are
// compared with those sizes inside the loops, before their elements are read, and a mismatch
// throws std::runtime_error.
NestedMatrix matMul(const NestedMatrix& a, const NestedMatrix& b) {
    if (a.empty()) throw std::runtime_error("First matrix should not be empty");
    if (b.empty()) throw std::runtime_error("Second matrix should not be empty");
    const std::size_t n = a[0].size();
    const std::size_t p = b[0].size();
    NestedMatrix out(a.size(), std::vector<float>(p, 0.0f));
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t k = 0; k < p; ++k) {
            if (a[i].size() != n)
                throw std::runtime_error("All rows of the matrix A need to have the same number of columns.");
            if (n != b.size())
                throw std::runtime_error(
                    "Number of columns of A need to match number of rows of B for multiplication.");
            for (std::size_t l = 0; l < n; ++l) {
                if (b[l].size() != p)
                    throw std::runtime_error("All rows of the matrix B need to have the same number of columns.");
                out[i][k] += a[i][l] * b[l][k];
            }
        }
    }
    return out;
}

std::array<float, 3> matVecMul(const Matrix3x3& matrix, const std::array<float, 3>& vector) {
    return multiply(matrix, vector);
}

std::array<float, 4> matVecMul(const Matrix4x4& matrix, const std::array<float, 4>& vector) {
    return multiply(matrix, vector);
}

// The result has one element per matrix row, so a 3x4 matrix takes four values and returns three.
std::vector<float> matVecMul(const NestedMatrix& matrix, const std::vector<float>& vector) {
    if (matrix.empty()) throw std::runtime_error("Matrix should not be empty");
    if (vector.empty()) throw std::runtime_error("Vector should not be empty");
    std::vector<float> out(matrix.size(), 0.0f);
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        if (matrix[i].size() != vector.size())
            throw std::runtime_error("All matrix rows dimensions need to match the vector size.");
        for (std::size_t j = 0; j < vector.size(); ++j) out[i] += vector[j] * matrix[i][j];
    }
    return out;
}

// With column vectors the right-hand factor acts first, so a point goes through transform and then
// through base. Swapping the factors would in general give a different result.
Matrix4x4 rebaseTransformation(const Matrix4x4& transform, const Matrix4x4& base) {
    return multiply(base, transform);
}

Point3f transformPoint3f(const Matrix4x4& matrix, const Point3f& point) {
    // The fourth coordinate 1 makes the translation column count. For a matrix with last row (0,
    // 0, 0, 1), h[3] is 1 and the division changes nothing; a projection needs it.
    const auto h = multiply(matrix, std::array<float, 4>{point.x, point.y, point.z, 1.0f});
    if (std::fabs(h[3]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with w close to zero.");
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// For {{1, 2}, {3, 4}} det is -2 and the result {{-2, 1}, {1.5, -0.5}}. Singular means a
// determinant of exactly zero, so a nearly singular matrix is still inverted, with large values.
Matrix2x2 getMatrixInverse(const Matrix2x2& m) {
    const float det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    if (det == 0.0f) throw std::runtime_error("Determinant is zero");
    return {{{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}}};
}

Matrix3x3 getMatrixInverse(const Matrix3x3& m) {
    // Worked in double to keep rounding low in the differences of products; the result is narrowed
    // to float at the end.
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    // Cofactors of the first row. They give the determinant and return as the first column of the
    // inverse, since the adjugate is the transposed cofactor matrix.
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const double det = a * c00 + b * c01 + c * c02;
    if (det == 0.0) throw std::runtime_error("Matrix is singular and cannot be inverted.");
    const double k = 1.0 / det;
    auto fl = [](double v) { return static_cast<float>(v); };
    return {{{fl(c00 * k), fl(-(b * i - c * h) * k), fl((b * f - c * e) * k)},
             {fl(c01 * k), fl((a * i - c * g) * k), fl(-(a * f - c * d) * k)},
             {fl(c02 * k), fl(-(a * h - b * g) * k), fl((a * e - b * d) * k)}}};
}

bool matInv(const NestedMatrix& matrix, NestedMatrix& out) {
    // Check the whole shape first: rows shorter than the size would be read past their end.
    const std::size_t n = matrix.size();
    if (n == 0 || matrix[0].size() != n) throw std::runtime_error("Not a Square Matrix ");
    for (const auto& row : matrix) {
        if (row.size() < n) throw std::runtime_error("Not a Square Matrix ");
    }
    const float det = determinant(matrix, n);
    // A singular matrix is reported by the return value with out untouched, while a wrong shape
    // throws.
    if (det == 0.0f) return false;
    NestedMatrix adjugate(n, std::vector<float>(n, 0.0f));
    // A 1x1 matrix has an empty minor, for which determinant would return 0 and make the inverse
    // 0. With 1 here, {{4}} gives {{0.25}}.
    if (n == 1) {
        adjugate[0][0] = 1.0f;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const float sign = (i + j) % 2 == 0 ? 1.0f : -1.0f;
                // The swapped indices j and i transpose the cofactors, which the adjugate needs.
                adjugate[j][i] = sign * determinant(minor(matrix, i, j, n), n - 1);
            }
        }
    }
    // Rows are appended to out, so out has to come in empty to end up holding the inverse alone.
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> row(n);
        for (std::size_t j = 0; j < n; ++j) row[j] = adjugate[i][j] / det;
        out.push_back(std::move(row));
    }
    return true;
}

// Uses the transpose as the inverse of rotation, which holds for an orthonormal matrix; that
// property is left to the caller. For a 90 degree turn about z, {{0, -1, 0}, {1, 0, 0}, {0, 0,
// 1}}, and translation (1, 2, 3), the inverse translation is (-2, 1, -3).
std::pair<NestedMatrix, std::vector<float>> invertSe3(const NestedMatrix& rotation,
                                                      const std::vector<float>& translation) {
    const bool shaped = rotation.size() == 3 && rotation[0].size() == 3 && rotation[1].size() == 3 &&
                        rotation[2].size() == 3 && translation.size() == 3;
    if (!shaped) throw std::invalid_argument("Expected a 3x3 rotation matrix and 3x1 translation vector.");
    NestedMatrix transposed(3, std::vector<float>(3));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) transposed[i][j] = rotation[j][i];
    const auto t = rigidInverseTranslation(rotation, translation);
    return {transposed, std::vector<float>(t.begin(), t.end())};
}

// As in invertSe3, the upper-left block must be a pure rotation; with scale or shear the transpose
// isn't the inverse. The bottom row of the input isn't read and is written as (0, 0, 0, 1).
Matrix4x4 invertSe3Matrix4x4(const Matrix4x4& transform) {
    Matrix4x4 out{};
    const std::array<float, 3> t{transform[0][3], transform[1][3], transform[2][3]};
    const auto inverseT = rigidInverseTranslation(transform, t);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) out[i][j] = transform[j][i];
        out[i][3] = inverseT[i];
    }
    out[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    return out;
}

void invertSe3Matrix4x4InPlace(NestedMatrix& transform) {
    bool shaped = transform.size() == 4;
    // The loop stops at the first bad row and doesn't start if the row count is wrong, so
    // transform[r] stays in bounds.
    for (std::size_t r = 0; shaped && r < 4; ++r) shaped = transform[r].size() == 4;
    if (!shaped) throw std::invalid_argument("Expected a 4x4 matrix.");
    Matrix4x4 fixed{};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) fixed[r][c] = transform[r][c];
    // Assigned after the checks and the computation, so transform is unchanged if its shape is
    // refused.
    transform = toVecMatrix4x4(invertSe3Matrix4x4(fixed));
}

}  // namespace tavk::matrix
