#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// A rigid transform as a row-major 4 x 4 matrix: rotation in the upper-left 3 x 3,
/// translation in the last column, last row (0, 0, 0, 1).
struct TAVK_API Transform {
    std::array<std::array<double, 4>, 4> matrix{};  ///< matrix[row][column]; all zero by default.

    TAVK_MEMBER_LIST(Transform, matrix)
};

/// A pose or transform, with conversions to translation, quaternion and roll-pitch-yaw.
class TAVK_API TransformData : public Buffer {
public:
    Transform transform;  ///< The pose as a 4 x 4 matrix.

    /// The identity transform (the matrix is given a defined value).
    TransformData();
    /// Takes the transform as given.
    explicit TransformData(const Transform& transform);
    /// Takes the row-major matrix as given.
    explicit TransformData(const std::array<std::array<double, 4>, 4>& matrix);
    /// Translation (x, y, z) and rotation Rz(yaw) * Ry(pitch) * Rx(roll), angles in radians.
    TransformData(double x, double y, double z, double roll, double pitch, double yaw);
    /// Translation (x, y, z) and the rotation of the quaternion, scaled to unit length first.
    TransformData(double x, double y, double z, double qx, double qy, double qz, double qw);
    ~TransformData() override;

    /// The translation (last column), in the producer's length unit.
    Point3d getTranslation() const;
    /// The rotation of the upper-left 3 x 3 as a quaternion.
    Quaterniond getQuaternion() const;
    /// Roll in x, pitch in y, yaw in z (radians); at gimbal lock yaw is 0.
    Point3d getRotationEuler() const;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::TransformData; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(TransformData, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, transform)
};

/// A pose with a velocity. Its JSON form uses the plain Buffer keys.
class TAVK_API Odometry : public TransformData {
public:
    Point3d velocity;  ///< Linear velocity (x, y, z) as the producer reports it.

    /// Identity transform, zero velocity.
    Odometry();
    /// A pose given as a transform, with its velocity.
    Odometry(const Transform& transform, const Point3d& velocity);
    /// A pose given as translation and quaternion (normalised first), with its velocity.
    Odometry(double x, double y, double z, double qx, double qy, double qz, double qw, const Point3d& velocity);
    ~Odometry() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Odometry; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(Odometry, sequenceNum, ts, tsDevice, tsSystem, transform, velocity)
};

}  // namespace tavk
