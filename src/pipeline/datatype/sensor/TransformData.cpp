/*
 * Stores a pose as a 4x4 matrix of doubles and converts it to and from Euler angles and
 * quaternions. The constructors all end with a full matrix, and the getters compute their result
 * from it on each call, so there is no second copy to keep in step. Odometry adds a velocity and
 * builds its pose through the TransformData constructors.
 */
#include "tavk/pipeline/datatype/TransformData.hpp"

#include <cmath>

#include "serialization/MessageForms.hpp"
#include "tavk/serialization/DatatypeDecoder.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(TransformData)
TAVK_REGISTER_DATATYPE_DECODER(Odometry)

namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

// Row-major: the rotation fills the upper left 3x3 and the translation the last column, where
// getTranslation reads it back.
Matrix withTranslation(const std::array<std::array<double, 3>, 3>& r, double x, double y, double z) {
    return {{{r[0][0], r[0][1], r[0][2], x},
             {r[1][0], r[1][1], r[1][2], y},
             {r[2][0], r[2][1], r[2][2], z},
             {0.0, 0.0, 0.0, 1.0}}};
}

Matrix identity() {
    return withTranslation({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0, 0, 0);
}

}  // namespace

TransformData::TransformData() {
    transform.matrix = identity();
}

TransformData::TransformData(const Transform& transform) : transform(transform) {}

TransformData::TransformData(const std::array<std::array<double, 4>, 4>& matrix) {
    transform.matrix = matrix;
}

// Builds Rz(yaw) * Ry(pitch) * Rx(roll) from angles in radians, so roll acts first. With yaw at
// pi/2 and the rest 0, the first column is (0, 1, 0): x turns onto y.
TransformData::TransformData(double x, double y, double z, double roll, double pitch, double yaw) {
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    transform.matrix = withTranslation({{{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                                         {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                                         {-sp, cp * sr, cp * cr}}},
                                       x, y, z);
}

TransformData::TransformData(double x, double y, double z, double qx, double qy, double qz, double qw) {
    // The matrix formula holds only for unit quaternions, so the input is scaled first: (0, 0, 0,
    // 2) becomes (0, 0, 0, 1), the identity.
    const double norm = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
    qx /= norm;
    qy /= norm;
    qz /= norm;
    qw /= norm;
    transform.matrix =
        withTranslation({{{1 - 2 * qy * qy - 2 * qz * qz, 2 * qx * qy - 2 * qz * qw, 2 * qx * qz + 2 * qy * qw},
                          {2 * qx * qy + 2 * qz * qw, 1 - 2 * qx * qx - 2 * qz * qz, 2 * qy * qz - 2 * qx * qw},
                          {2 * qx * qz - 2 * qy * qw, 2 * qy * qz + 2 * qx * qw, 1 - 2 * qx * qx - 2 * qy * qy}}},
                        x, y, z);
}

TransformData::~TransformData() = default;

Point3d TransformData::getTranslation() const {
    const auto& m = transform.matrix;
    return {m[0][3], m[1][3], m[2][3]};
}

// Each branch takes the root for a component that is large, so dividing by s, four times that
// component, stays well away from 0. Identity has trace 3, s = 4 and qw = 1; a half turn about z
// has trace -1, reaches the last branch and gets qz = 1. The result may be the negated form of the
// quaternion passed in, which is the same rotation.
Quaterniond TransformData::getQuaternion() const {
    const auto& m = transform.matrix;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quaterniond q;
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q.qw = s / 4;
        q.qx = (m[2][1] - m[1][2]) / s;
        q.qy = (m[0][2] - m[2][0]) / s;
        q.qz = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        q.qx = s / 4;
        q.qy = (m[0][1] + m[1][0]) / s;
        q.qz = (m[0][2] + m[2][0]) / s;
        q.qw = (m[2][1] - m[1][2]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        q.qy = s / 4;
        q.qx = (m[0][1] + m[1][0]) / s;
        q.qz = (m[1][2] + m[2][1]) / s;
        q.qw = (m[0][2] - m[2][0]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        q.qz = s / 4;
        q.qx = (m[0][2] + m[2][0]) / s;
        q.qy = (m[1][2] + m[2][1]) / s;
        q.qw = (m[1][0] - m[0][1]) / s;
    }
    return q;
}

Point3d TransformData::getRotationEuler() const {
    const auto& m = transform.matrix;
    constexpr double HALF_PI = 1.5707963267948966;
    // m[2][0] is -sin(pitch), so the result stays within a quarter turn. An input pitch of 100
    // degrees comes back as 80, with roll and yaw shifted by half a turn.
    const double pitch = -std::asin(m[2][0]);
    double roll = 0;
    double yaw = 0;
    if (std::abs(pitch) < HALF_PI) {  // false for NaN too: gimbal-lock branch
        // Here cos(pitch) is positive and cancels inside each atan2.
        yaw = std::atan2(m[1][0], m[0][0]);
        roll = std::atan2(m[2][1], m[2][2]);
    } else {
        yaw = 0;
        roll = std::atan2(-m[0][1], m[1][1]);
    }
    return {roll, pitch, yaw};
}

void TransformData::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::TransformData;
}

TAVK_DEFINE_STR(TransformData)

Odometry::Odometry() : TransformData(0, 0, 0, 0, 0, 0, 1) {}

Odometry::Odometry(const Transform& transform, const Point3d& velocity)
    : TransformData(transform), velocity(velocity) {}

Odometry::Odometry(double x, double y, double z, double qx, double qy, double qz, double qw, const Point3d& velocity)
    : TransformData(x, y, z, qx, qy, qz, qw), velocity(velocity) {}

Odometry::~Odometry() = default;

// Without this override an Odometry would be tagged as TransformData.
void Odometry::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    detail::writeMetadata(*this, metadata);
    datatype = DatatypeEnum::Odometry;
}

TAVK_DEFINE_STR(Odometry)

}  // namespace tavk
