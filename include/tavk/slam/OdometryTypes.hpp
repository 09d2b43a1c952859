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
    std::array<float, 12> data{};  ///< r11 r12 r13 x r21 r22 r23 y r31 r32 r33 z; translation in metres

    /// The null transform.
    OdometryTransform() = default;
    /// The transform with rotation rows (r11 r12 r13), (r21 r22 r23), (r31 r32 r33) and
    /// translation (x, y, z) in metres.
    OdometryTransform(float r11, float r12, float r13, float x, float r21, float r22, float r23, float y, float r31,
                      float r32, float r33, float z);
    /// The transform of twelve values in the order of `data`.
    explicit OdometryTransform(const std::array<float, 12>& values) : data(values) {}

    /// No rotation, no translation.
    static OdometryTransform getIdentity();
    /// Body frame (x forward, y left, z up) from the optical frame (x right, y down, z forward):
    /// rows (0, 0, 1, 0), (-1, 0, 0, 0), (0, -1, 0, 0).
    static OdometryTransform opticalRotation();

    /// True when all twelve values are zero ("no pose").
    bool isNull() const;
    /// True when the values equal getIdentity() exactly.
    bool isIdentity() const;
    /// The value at `row` 0..2, `column` 0..3 (column 3 is the translation); unchecked.
    float operator()(int row, int column) const { return data[static_cast<std::size_t>(row * 4 + column)]; }
    /// The value at `row` 0..2, `column` 0..3, for writing; unchecked.
    float& operator()(int row, int column) { return data[static_cast<std::size_t>(row * 4 + column)]; }
    /// Translation along x, metres.
    float x() const { return data[3]; }
    /// Translation along y, metres.
    float y() const { return data[7]; }
    /// Translation along z, metres.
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

    /// Exact comparison of all twelve values.
    bool operator==(const OdometryTransform& other) const = default;
};

/// A pinhole camera of rectified images: focal lengths and principal point in pixels, the image
/// size, and the transform between the camera's optical frame and the odometry's body frame.
struct TAVK_API OdometryCameraModel {
    std::string name;                  ///< the camera's name (the stereo model's name plus "_left" or "_right")
    double fx = 0;                     ///< focal length along x, pixels
    double fy = 0;                     ///< focal length along y, pixels
    double cx = 0;                     ///< principal point x, pixels
    double cy = 0;                     ///< principal point y, pixels
    std::int32_t width = 0;            ///< image width, pixels
    std::int32_t height = 0;           ///< image height, pixels
    OdometryTransform localTransform;  ///< body frame from the camera's optical frame

    /// True when the focal lengths and the principal point are all positive.
    bool isValid() const { return fx > 0 && fy > 0 && cx > 0 && cy > 0; }
};

/// A rectified stereo pair: two identical pinholes `baseline` metres apart.
struct TAVK_API OdometryStereoCameraModel {
    std::string name;           ///< the pair's name
    OdometryCameraModel left;   ///< the left camera, named name + "_left"
    OdometryCameraModel right;  ///< the right camera, the same pinhole, named name + "_right"
    double baseline = 0;        ///< distance between the two optical centres, metres

    OdometryStereoCameraModel() = default;
    /// Both cameras with the same intrinsics (pixels), size and local transform.
    OdometryStereoCameraModel(const std::string& name, double fx, double fy, double cx, double cy, double baseline,
                              const OdometryTransform& localTransform, std::int32_t width, std::int32_t height);
};

}  // namespace tavk
