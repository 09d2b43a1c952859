#pragma once

#include "tavk/utility/Export.hpp"
// The geometry the odometry back-ends and the odometry nodes share: a rigid transform stored as
// the upper three rows of a 4x4 matrix in twelve floats, and pinhole camera models. Plain types
// without OpenCV or Eigen, so the node headers stay light.

#include <array>
#include <cstdint>
#include <string>

namespace tavk {

/// A rigid transform: twelve floats, row-major upper three rows of a 4x4 matrix
/// (r11 r12 r13 x, r21 r22 r23 y, r31 r32 r33 z). All zero is the null transform, which the
/// odometry uses for "no pose".
class TAVK_API OdometryTransform {
public:
    std::array<float, 12> data{};

    /// The null transform.
    OdometryTransform() = default;
    OdometryTransform(float r11, float r12, float r13, float x, float r21, float r22, float r23, float y, float r31,
                      float r32, float r33, float z);
    explicit OdometryTransform(const std::array<float, 12>& values) : data(values) {}

    static OdometryTransform getIdentity();
    /// Body frame (x forward, y left, z up) from the optical frame (x right, y down, z forward):
    /// rows (0, 0, 1, 0), (-1, 0, 0, 0), (0, -1, 0, 0).
    static OdometryTransform opticalRotation();

    bool isNull() const;
    bool isIdentity() const;
    float operator()(int row, int column) const { return data[static_cast<std::size_t>(row * 4 + column)]; }
    float& operator()(int row, int column) { return data[static_cast<std::size_t>(row * 4 + column)]; }
    float x() const { return data[3]; }
    float y() const { return data[7]; }
    float z() const { return data[11]; }

    /// Composition: (a * b) maps a point through b first.
    OdometryTransform operator*(const OdometryTransform& other) const;
    /// The inverse of the affine map (rigid transforms get R^T and -R^T t). The null transform
    /// stays null.
    OdometryTransform inverse() const;
    /// The rotation part alone (zero translation).
    OdometryTransform rotation() const;
    /// The 3x3 rotation part times a vector, in 32-bit floats.
    std::array<float, 3> rotate(const std::array<float, 3>& v) const;

    bool operator==(const OdometryTransform& other) const = default;
};

/// A pinhole camera of rectified images: focal lengths and principal point in pixels, the image
/// size, and the transform between the camera's optical frame and the odometry's body frame.
struct TAVK_API OdometryCameraModel {
    std::string name;
    double fx = 0, fy = 0, cx = 0, cy = 0;
    std::int32_t width = 0, height = 0;
    OdometryTransform localTransform;

    bool isValid() const { return fx > 0 && fy > 0 && cx > 0 && cy > 0; }
};

/// A rectified stereo pair: two identical pinholes `baseline` metres apart.
struct TAVK_API OdometryStereoCameraModel {
    std::string name;
    OdometryCameraModel left;
    OdometryCameraModel right;
    double baseline = 0;

    OdometryStereoCameraModel() = default;
    OdometryStereoCameraModel(const std::string& name, double fx, double fy, double cx, double cy, double baseline,
                              const OdometryTransform& localTransform, std::int32_t width, std::int32_t height);
};

}  // namespace tavk
