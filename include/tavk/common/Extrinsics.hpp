#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Number of `unit`s in one metre; CUSTOM and unknown values count as metres (1).
TAVK_API float getLengthUnitMultiplier(LengthUnit unit);

/// Rigid transform from a camera to another camera (or device); read tolerantly from JSON.
/// The 4x4 form [R t; 0 0 0 1] maps a point in this camera's frame into the target frame.
struct TAVK_API Extrinsics {
    /// A 4 x 4 transform, rows first.
    using Matrix4 = std::array<std::array<float, 4>, 4>;

    std::vector<std::vector<float>> rotationMatrix;  ///< 3 x 3, rows first
    Point3f translation;                             ///< the calibrated translation, in lengthUnit
    Point3f specTranslation;                         ///< the translation of the board's design drawing, in lengthUnit
    CameraBoardSocket toCameraSocket =
        CameraBoardSocket::AUTO;                     ///< the target camera; AUTO: none (this camera is an origin)
    LengthUnit lengthUnit = LengthUnit::CENTIMETER;  ///< the unit of both translations
    std::string toDeviceId;                          ///< the target's device; empty: the same device

    /// No rotation or translation, no target.
    Extrinsics() = default;
    /// From a 4 x 4 transform whose translation is in `unit`.
    Extrinsics(const Matrix4& transform, CameraBoardSocket toSocket, LengthUnit unit = LengthUnit::CENTIMETER);
    /// Throws std::runtime_error unless 4 rows of 4 with last row (0, 0, 0, 1).
    Extrinsics(const std::vector<std::vector<float>>& transform, CameraBoardSocket toSocket,
               LengthUnit unit = LengthUnit::CENTIMETER);
    /// Throws std::runtime_error "Rotation matrix must be 3x3." for another shape.
    Extrinsics(std::vector<std::vector<float>> rotation, const Point3f& translation, CameraBoardSocket toSocket,
               LengthUnit unit = LengthUnit::CENTIMETER);

    /// A copy of the rotation.
    std::vector<std::vector<float>> getRotationMatrix() const { return rotationMatrix; }
    /// The transposed rotation.
    std::vector<std::vector<float>> getInverseRotationMatrix() const;
    /// The calibrated (or design) translation converted to `unit`.
    std::vector<float> getTranslationVector(bool useSpecTranslation = false,
                                            LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The 4 x 4 transform, translation in `unit`.
    Matrix4 getTransformationMatrix(bool useSpecTranslation = false, LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The rigid inverse [R' -R't; 0 0 0 1].
    Matrix4 getInverseTransformationMatrix(bool useSpecTranslation = false,
                                           LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// Transform from this camera's frame into `to`'s camera frame through their common target.
    Matrix4 getExtrinsicsTransformationTo(const Extrinsics& to, bool useSpecTranslation = false,
                                          LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// A copy with both translations converted to `unit`.
    Extrinsics withLengthUnit(LengthUnit unit) const;
    /// True when both lead to the same device and the same target socket (AUTO matching any).
    bool hasCompatibleCoordinateSystem(const Extrinsics& other) const;
    /// True when target, rotation and calibrated translation (compared in centimetres) agree within
    /// `tolerance`.
    bool isEqualExtrinsics(const Extrinsics& other, float tolerance) const;
    /// Never throws: false when the rotation fails the rotation check.
    bool hasValidRotationMatrix() const;

    /// Replaces rotation and translation from a transform whose translation is in `unit`.
    void setTransformationMatrix(const Matrix4& transform, LengthUnit unit = LengthUnit::CENTIMETER);
    /// The same from nested rows; throws std::runtime_error for another shape.
    void setTransformationMatrix(const std::vector<std::vector<float>>& transform,
                                 LengthUnit unit = LengthUnit::CENTIMETER);
    /// Replaces the calibrated (or design) translation, given in `unit`.
    void setTranslationVector(const Point3f& value, LengthUnit unit, bool useSpecTranslation = false);

    TAVK_MEMBER_LIST_TOLERANT(Extrinsics, rotationMatrix, translation, specTranslation, toCameraSocket, lengthUnit,
                              toDeviceId)

private:
    Point3f getTranslationInUnit(bool useSpecTranslation, LengthUnit unit) const;
    bool validRotationMatrix() const;
};

}  // namespace tavk
