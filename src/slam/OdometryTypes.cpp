/*
 * Implements the arithmetic on 3x4 body and camera transforms, and the building of a stereo camera
 * model. A transform is twelve floats in row order, a 3x3 rotation with the translation in the
 * fourth column, and the products assume an unwritten last row of 0 0 0 1. The operations return
 * new values and leave their operands unchanged.
 */
#include "tavk/slam/OdometryTypes.hpp"

#include <cmath>

namespace tavk {

OdometryTransform::OdometryTransform(float r11, float r12, float r13, float x, float r21, float r22, float r23, float y,
                                     float r31, float r32, float r33, float z)
    : data{r11, r12, r13, x, r21, r22, r23, y, r31, r32, r33, z} {}

OdometryTransform OdometryTransform::getIdentity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
}

// Turns optical axes (x right, y down, z forward) into body axes (x forward, y left, z up): the
// optical point (1, 2, 3) becomes (3, -1, -2).
OdometryTransform OdometryTransform::opticalRotation() {
    return {0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0};
}

// Exact comparison: -0.0 counts as zero, while a NaN makes the transform non-null.
bool OdometryTransform::isNull() const {
    for (float v : data)
        if (v != 0.0f) return false;
    return true;
}

bool OdometryTransform::isIdentity() const {
    return *this == getIdentity();
}

// Applies b first, then this one. Only the fourth column adds this transform's translation, since
// b's implied last row ends in 1.
OdometryTransform OdometryTransform::operator*(const OdometryTransform& b) const {
    const auto& a = *this;
    OdometryTransform out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            float v = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
            if (c == 3) v += a(r, 3);
            out(r, c) = v;
        }
    }
    return out;
}

OdometryTransform OdometryTransform::inverse() const {
    if (isNull()) return {};
    // General 3x3 inverse (in double), so a transform that is not quite orthonormal inverts exactly.
    const auto& m = *this;
    const double a = m(0, 0), b = m(0, 1), c = m(0, 2), d = m(1, 0), e = m(1, 1), f = m(1, 2), g = m(2, 0), h = m(2, 1),
                 i = m(2, 2);
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A singular matrix has no inverse; this returns a default-constructed transform instead of
    // dividing by zero.
    if (det == 0.0) return {};
    const double inv[3][3] = {{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
                              {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
                              {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
    OdometryTransform out;
    for (int r = 0; r < 3; ++r) {
        double t = 0;
        for (int k = 0; k < 3; ++k) {
            out(r, k) = static_cast<float>(inv[r][k]);
            // Accumulates the new translation, minus the inverse matrix times the old one: a scale
            // of 2 with x = 4 inverts to 0.5 and x = -2.
            t -= inv[r][k] * m(k, 3);
        }
        out(r, 3) = static_cast<float>(t);
    }
    return out;
}

OdometryTransform OdometryTransform::rotation() const {
    OdometryTransform out = *this;
    out(0, 3) = out(1, 3) = out(2, 3) = 0.0f;
    return out;
}

std::array<float, 3> OdometryTransform::rotate(const std::array<float, 3>& v) const {
    const auto& m = *this;
    return {m(0, 0) * v[0] + m(0, 1) * v[1] + m(0, 2) * v[2], m(1, 0) * v[0] + m(1, 1) * v[1] + m(1, 2) * v[2],
            m(2, 0) * v[0] + m(2, 1) * v[1] + m(2, 2) * v[2]};
}

OdometryStereoCameraModel::OdometryStereoCameraModel(const std::string& modelName, double fx, double fy, double cx,
                                                     double cy, double baselineMetres,
                                                     const OdometryTransform& localTransform, std::int32_t width,
                                                     std::int32_t height)
    : name(modelName), baseline(baselineMetres) {
    // Both cameras get the same intrinsics and local transform; the distance between them is kept
    // only in `baseline`.
    left = OdometryCameraModel{modelName + "_left", fx, fy, cx, cy, width, height, localTransform};
    right = OdometryCameraModel{modelName + "_right", fx, fy, cx, cy, width, height, localTransform};
}

}  // namespace tavk
