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
    using Matrix4 = std::array<std::array<float, 4>, 4>;

    std::vector<std::vector<float>> rotationMatrix;
    Point3f translation;
    Point3f specTranslation;
    CameraBoardSocket toCameraSocket = CameraBoardSocket::AUTO;
    LengthUnit lengthUnit = LengthUnit::CENTIMETER;
    std::string toDeviceId;

    Extrinsics() = default;
    Extrinsics(const Matrix4& transform, CameraBoardSocket toSocket, LengthUnit unit = LengthUnit::CENTIMETER);
    /// Throws std::runtime_error unless 4 rows of 4 with last row (0, 0, 0, 1).
    Extrinsics(const std::vector<std::vector<float>>& transform, CameraBoardSocket toSocket,
               LengthUnit unit = LengthUnit::CENTIMETER);
    /// Throws std::runtime_error "Rotation matrix must be 3x3." for another shape.
    Extrinsics(std::vector<std::vector<float>> rotation, const Point3f& translation, CameraBoardSocket toSocket,
               LengthUnit unit = LengthUnit::CENTIMETER);

    std::vector<std::vector<float>> getRotationMatrix() const { return rotationMatrix; }
    std::vector<std::vector<float>> getInverseRotationMatrix() const;
    std::vector<float> getTranslationVector(bool useSpecTranslation = false,
                                            LengthUnit unit = LengthUnit::CENTIMETER) const;
    Matrix4 getTransformationMatrix(bool useSpecTranslation = false, LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// The rigid inverse [R' -R't; 0 0 0 1].
    Matrix4 getInverseTransformationMatrix(bool useSpecTranslation = false,
                                           LengthUnit unit = LengthUnit::CENTIMETER) const;
    /// Transform from this camera's frame into `to`'s camera frame through their common target.
    Matrix4 getExtrinsicsTransformationTo(const Extrinsics& to, bool useSpecTranslation = false,
                                          LengthUnit unit = LengthUnit::CENTIMETER) const;
    Extrinsics withLengthUnit(LengthUnit unit) const;
    bool hasCompatibleCoordinateSystem(const Extrinsics& other) const;
    bool isEqualExtrinsics(const Extrinsics& other, float tolerance) const;
    /// Never throws: false when the rotation fails the rotation check.
    bool hasValidRotationMatrix() const;

    void setTransformationMatrix(const Matrix4& transform, LengthUnit unit = LengthUnit::CENTIMETER);
    void setTransformationMatrix(const std::vector<std::vector<float>>& transform,
                                 LengthUnit unit = LengthUnit::CENTIMETER);
    void setTranslationVector(const Point3f& value, LengthUnit unit, bool useSpecTranslation = false);

    TAVK_MEMBER_LIST_TOLERANT(Extrinsics, rotationMatrix, translation, specTranslation, toCameraSocket, lengthUnit,
                              toDeviceId)

private:
    Point3f getTranslationInUnit(bool useSpecTranslation, LengthUnit unit) const;
    bool validRotationMatrix() const;
};

}  // namespace tavk
