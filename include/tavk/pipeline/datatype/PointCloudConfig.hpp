#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/HousingCoordinateSystem.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// How a point-cloud node builds clouds: organized or not, in which coordinate system (a camera
/// socket's or a housing system's, optionally of another device), an extra transformation and
/// the length unit.
class TAVK_API PointCloudConfig : public Buffer {
public:
    /// Which coordinate system the points are given in.
    enum class CoordinateSystemType : std::uint8_t {
        NONE = 0,           ///< The depth frame's own extrinsics reference, then `transformationMatrix`.
        CAMERA_SOCKET = 1,  ///< The camera at `targetCameraSocket`.
        HOUSING = 2         ///< The housing coordinate system `targetHousingCS`.
    };
    /// A row-major 4 x 4 rigid transform: rotation upper-left, translation in the last column.
    using Matrix4 = std::array<std::array<float, 4>, 4>;
    /// A row-major 3 x 3 rotation.
    using Matrix3 = std::array<std::array<float, 3>, 3>;

    /// True: one point per depth pixel (invalid pixels at the origin), cloud width × height as
    /// the depth frame; false: only valid points, as one row.
    bool organized = false;
    /// Extra transform applied to the points when `coordSystemType` is NONE; identity by default
    /// (then nothing is applied). Translation in `lengthUnit`.
    Matrix4 transformationMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    LengthUnit lengthUnit = LengthUnit::MILLIMETER;                           ///< Unit of the point coordinates.
    CoordinateSystemType coordSystemType = CoordinateSystemType::NONE;        ///< Coordinate system of the points.
    CameraBoardSocket targetCameraSocket = CameraBoardSocket::AUTO;           ///< Target camera for CAMERA_SOCKET.
    HousingCoordinateSystem targetHousingCS = HousingCoordinateSystem::AUTO;  ///< Target system for HOUSING.
    /// Use the design (spec) translations of the calibration instead of the calibrated ones.
    bool useSpecTranslation = false;
    /// Empty: the device that produces the cloud.
    std::string targetDeviceId;

    PointCloudConfig() = default;
    ~PointCloudConfig() override;

    /// Chooses an organized (per pixel) or a compact cloud.
    PointCloudConfig& setOrganized(bool value);
    /// True when clouds keep one point per depth pixel.
    bool getOrganized() const { return organized; }
    /// Sets the unit of the point coordinates.
    PointCloudConfig& setLengthUnit(LengthUnit unit);
    /// The unit of the point coordinates.
    LengthUnit getLengthUnit() const { return lengthUnit; }
    /// The coordinate system kind of the points.
    CoordinateSystemType getCoordinateSystemType() const { return coordSystemType; }
    /// The target camera (used with CAMERA_SOCKET).
    CameraBoardSocket getTargetCameraSocket() const { return targetCameraSocket; }
    /// The target housing system (used with HOUSING).
    HousingCoordinateSystem getTargetHousingCS() const { return targetHousingCS; }
    /// The device whose coordinate system is the target; empty for the producing device.
    const std::string& getTargetDeviceId() const { return targetDeviceId; }
    /// True when the calibration's design translations are used.
    bool getUseSpecTranslation() const { return useSpecTranslation; }

    /// Points in the coordinate system of camera `socket` of the producing device.
    PointCloudConfig& setTargetCoordinateSystem(CameraBoardSocket socket);
    /// Points in the housing coordinate system `housing` of the producing device.
    PointCloudConfig& setTargetCoordinateSystem(HousingCoordinateSystem housing);
    /// Points in the coordinate system of camera `socket` of device `deviceId` (empty: the
    /// producing device); another device needs the pipeline's multi-device calibration
    /// (Pipeline::setMultiDeviceCalibration) connecting both.
    PointCloudConfig& setTargetCoordinateSystem(const std::string& deviceId, CameraBoardSocket socket);
    /// Points in the housing coordinate system `housing` of device `deviceId` (empty: the
    /// producing device).
    PointCloudConfig& setTargetCoordinateSystem(const std::string& deviceId, HousingCoordinateSystem housing);
    /// As setTargetCoordinateSystem(socket), also storing `useSpecTranslation`; logs a deprecation warning.
    [[deprecated("Use setTargetCoordinateSystem(CameraBoardSocket)")]] PointCloudConfig& setTargetCoordinateSystem(
        CameraBoardSocket socket, bool useSpecTranslation);
    /// As setTargetCoordinateSystem(housing), also storing `useSpecTranslation`; logs a deprecation warning.
    [[deprecated("Use setTargetCoordinateSystem(HousingCoordinateSystem)")]] PointCloudConfig&
    setTargetCoordinateSystem(HousingCoordinateSystem housing, bool useSpecTranslation);

    /// Sets the extra transform applied with the NONE coordinate system.
    PointCloudConfig& setTransformationMatrix(const Matrix4& matrix);
    /// Stored as the upper-left block of a 4 x 4 with no translation.
    PointCloudConfig& setTransformationMatrix(const Matrix3& matrix);
    /// The extra transform applied with the NONE coordinate system.
    const Matrix4& getTransformationMatrix() const { return transformationMatrix; }

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PointCloudConfig; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(PointCloudConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, organized,
                     transformationMatrix, lengthUnit, coordSystemType, targetCameraSocket, targetHousingCS,
                     useSpecTranslation, targetDeviceId)
};

}  // namespace tavk
