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
    enum class CoordinateSystemType : std::uint8_t { NONE = 0, CAMERA_SOCKET = 1, HOUSING = 2 };
    using Matrix4 = std::array<std::array<float, 4>, 4>;
    using Matrix3 = std::array<std::array<float, 3>, 3>;

    bool organized = false;
    Matrix4 transformationMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    LengthUnit lengthUnit = LengthUnit::MILLIMETER;
    CoordinateSystemType coordSystemType = CoordinateSystemType::NONE;
    CameraBoardSocket targetCameraSocket = CameraBoardSocket::AUTO;
    HousingCoordinateSystem targetHousingCS = HousingCoordinateSystem::AUTO;
    bool useSpecTranslation = false;
    /// Empty: the device that produces the cloud.
    std::string targetDeviceId;

    PointCloudConfig() = default;
    ~PointCloudConfig() override;

    PointCloudConfig& setOrganized(bool value);
    bool getOrganized() const { return organized; }
    PointCloudConfig& setLengthUnit(LengthUnit unit);
    LengthUnit getLengthUnit() const { return lengthUnit; }
    CoordinateSystemType getCoordinateSystemType() const { return coordSystemType; }
    CameraBoardSocket getTargetCameraSocket() const { return targetCameraSocket; }
    HousingCoordinateSystem getTargetHousingCS() const { return targetHousingCS; }
    const std::string& getTargetDeviceId() const { return targetDeviceId; }
    bool getUseSpecTranslation() const { return useSpecTranslation; }

    PointCloudConfig& setTargetCoordinateSystem(CameraBoardSocket socket);
    PointCloudConfig& setTargetCoordinateSystem(HousingCoordinateSystem housing);
    PointCloudConfig& setTargetCoordinateSystem(const std::string& deviceId, CameraBoardSocket socket);
    PointCloudConfig& setTargetCoordinateSystem(const std::string& deviceId, HousingCoordinateSystem housing);
    [[deprecated("Use setTargetCoordinateSystem(CameraBoardSocket)")]] PointCloudConfig& setTargetCoordinateSystem(
        CameraBoardSocket socket, bool useSpecTranslation);
    [[deprecated("Use setTargetCoordinateSystem(HousingCoordinateSystem)")]] PointCloudConfig&
    setTargetCoordinateSystem(HousingCoordinateSystem housing, bool useSpecTranslation);

    PointCloudConfig& setTransformationMatrix(const Matrix4& matrix);
    /// Stored as the upper-left block of a 4 x 4 with no translation.
    PointCloudConfig& setTransformationMatrix(const Matrix3& matrix);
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
