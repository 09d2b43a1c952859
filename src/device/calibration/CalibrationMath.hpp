#pragma once
// Nested-vector matrix helpers of the calibration handler (single precision, row-major).

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tavk/common/LengthUnit.hpp"

namespace tavk {
float getLengthUnitMultiplier(LengthUnit unit);
}

namespace tavk::impl::calib {

using Matrix = std::vector<std::vector<float>>;

inline Matrix identity4() {
    return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}

/// A × B; both must be rectangular with matching inner sizes.
inline Matrix matMul(const Matrix& a, const Matrix& b) {
    if (a.empty()) throw std::runtime_error("First matrix should not be empty");
    if (b.empty()) throw std::runtime_error("All rows of the matrix A need to have the same number of columns.");
    for (const auto& row : a)
        if (row.size() != b.size())
            throw std::runtime_error("All rows of the matrix A need to have the same number of columns.");
    const std::size_t columns = b[0].size();
    for (const auto& row : b)
        if (row.size() != columns)
            throw std::runtime_error("All rows of the matrix A need to have the same number of columns.");
    Matrix r(a.size(), std::vector<float>(columns, 0.0f));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < columns; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < b.size(); ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    return r;
}

/// [R t; 0 0 0 1] becomes [R' -R't; 0 0 0 1].
inline void invertSe3InPlace(Matrix& m) {
    if (m.size() != 4) throw std::invalid_argument("Expected a 4x4 matrix.");
    for (const auto& row : m)
        if (row.size() != 4) throw std::invalid_argument("Expected a 4x4 matrix.");
    float r[3][3];
    float t[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
        t[i] = m[i][3];
    }
    for (int i = 0; i < 3; ++i) {
        float ti = 0.0f;
        for (int j = 0; j < 3; ++j) {
            m[i][j] = r[j][i];
            ti -= r[j][i] * t[j];
        }
        m[i][3] = ti;
    }
    m[3] = {0, 0, 0, 1};
}

/// 4x4 [R t; 0 0 0 1] from a 3x3 rotation and three translation values.
inline Matrix rigid(const Matrix& rotation, float x, float y, float z) {
    return {{rotation[0][0], rotation[0][1], rotation[0][2], x},
            {rotation[1][0], rotation[1][1], rotation[1][2], y},
            {rotation[2][0], rotation[2][1], rotation[2][2], z},
            {0, 0, 0, 1}};
}

/// Multiplies the translation column by `factor` unless it is exactly 1.
inline void scaleTranslation(Matrix& m, float factor) {
    if (factor == 1.0f) return;
    for (int i = 0; i < 3; ++i) m[i][3] *= factor;
}

/// Converts a centimetre translation column to `unit`.
inline void scaleTranslationFromCm(Matrix& m, LengthUnit unit) {
    scaleTranslation(m, getLengthUnitMultiplier(unit) / 100.0f);
}

inline bool isValidIntrinsicsMatrix(const Matrix& k) {
    if (k.size() != 3) return false;
    for (const auto& row : k) {
        if (row.size() != 3) return false;
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    }
    return k[0][0] > 0.0f && k[1][1] > 0.0f && k[1][0] == 0.0f && k[2][0] == 0.0f && k[2][1] == 0.0f && k[2][2] == 1.0f;
}

}  // namespace tavk::impl::calib
