/*
 * Small matrix and point routines, several of which throw std::runtime_error when a divisor or an
 * input fails a check, plus name lookups for sockets and camera models. Matrices are indexed row
 * first and applied to column vectors, so the translation of a 4x4 transform sits in its last
 * column. The functions share no state and do not call each other.
 */
#include "common/MatrixMath.hpp"

namespace tavk::impl::mat {

// Divides the transposed cofactor matrix by the determinant, working in double and narrowing to
// float only when storing. For diag(2, 4, 1), det is 8 and the result is diag(0.5, 0.25, 1).
Matrix3 inverse(const Matrix3& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    const double det = a * c00 + b * c01 + c * c02;
    if (det == 0.0) throw std::runtime_error("Matrix is singular and cannot be inverted.");
    const double k = 1.0 / det;
    Matrix3 r{};
    r[0][0] = static_cast<float>(c00 * k);
    r[0][1] = static_cast<float>(-(b * i - c * h) * k);
    r[0][2] = static_cast<float>((b * f - c * e) * k);
    r[1][0] = static_cast<float>(c01 * k);
    r[1][1] = static_cast<float>((a * i - c * g) * k);
    r[1][2] = static_cast<float>(-(a * f - c * d) * k);
    r[2][0] = static_cast<float>(c02 * k);
    r[2][1] = static_cast<float>(-(a * h - b * g) * k);
    r[2][2] = static_cast<float>((a * e - b * d) * k);
    return r;
}

Vec3 dehomogenize(const Vec3& v) {
    if (std::fabs(v[2]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with z close to zero.");
    return {v[0] / v[2], v[1] / v[2], 1.0f};
}

Point3f transformPoint(const Matrix4& m, const Point3f& p) {
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    float out[4] = {};
    for (int r = 0; r < 4; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3] * in[3];
    if (std::fabs(out[3]) < 1e-6f) throw std::runtime_error("Cannot dehomogenize point with w close to zero.");
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

// Uses transpose(R) and -transpose(R) * t, which is the inverse only when the upper 3x3 block is
// orthonormal; that is a precondition, not checked here. The bottom row of m is ignored.
Matrix4 invertRigid(const Matrix4& m) {
    Matrix4 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
        r[i][3] = -(m[0][i] * m[0][3] + m[1][i] * m[1][3] + m[2][i] * m[2][3]);
    }
    r[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    return r;
}

void validateRotation(const std::vector<std::vector<float>>& r) {
    if (r.size() != 3 || r[0].size() != 3 || r[1].size() != 3 || r[2].size() != 3)
        throw std::runtime_error("Rotation Matrix size should always be 3x3 ");
    // Must come before the tolerance tests: comparisons with NaN are false, so a NaN entry would
    // pass them.
    for (const auto& row : r)
        for (const float v : row)
            if (!std::isfinite(v)) throw std::runtime_error("Rotation Matrix values should be finite.");
    constexpr float tolerance = 0.001f;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Dot product of columns i and j: 1 on the diagonal, 0 elsewhere.
            const float dot = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            const float expected = i == j ? 1.0f : 0.0f;
            if (std::fabs(dot - expected) > tolerance) throw std::runtime_error("Rotation Matrix must be orthonormal.");
        }
    }
    const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    // Orthonormal columns also allow a mirror: diag(1, 1, -1) passes the loop above but has
    // determinant -1.
    if (std::fabs(det - 1.0f) > tolerance) throw std::runtime_error("Rotation Matrix determinant should be 1.");
}

const char* socketName(CameraBoardSocket socket) {
    // Table position equals the enum value, so 10 gives CBA; the range test below keeps other
    // values from indexing outside the table.
    static constexpr const char* names[] = {"CAM_A", "CAM_B", "CAM_C", "CAM_D", "CAM_E", "CAM_F",
                                            "CAM_G", "CAM_H", "CAM_I", "CAM_J", "CBA"};
    const auto value = static_cast<int>(socket);
    if (value == -1) return "AUTO";
    if (value >= 0 && value <= 10) return names[value];
    return "UNKNOWN";
}

const char* modelName(CameraModel model) {
    switch (model) {
        case CameraModel::Perspective:
            return "Perspective";
        case CameraModel::Fisheye:
            return "Fisheye";
        case CameraModel::Equirectangular:
            return "Equirectangular";
        case CameraModel::RadialDivision:
            return "RadialDivision";
        case CameraModel::Cylindrical:
            return "Cylindrical";
    }
    return "Unknown";
}

}  // namespace tavk::impl::mat
