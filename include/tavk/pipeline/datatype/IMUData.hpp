#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/Timestamp.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

/// Common part of every IMU report. The derived reports list their own members first.
struct TAVK_API IMUReport {
    enum class Accuracy : std::uint8_t { UNRELIABLE = 0, LOW = 1, MEDIUM = 2, HIGH = 3 };

    std::int32_t sequence = 0;
    Accuracy accuracy = Accuracy::UNRELIABLE;
    Timestamp timestamp;
    Timestamp tsDevice;
    std::optional<Timestamp> tsSystem;

    TAVK_MEMBER_LIST(IMUReport, sequence, accuracy, timestamp, tsDevice, tsSystem)
};

/// Three-axis vector report; the three sensors share this form.
template <class Tag>
struct IMUReportVector : IMUReport {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    TAVK_MEMBER_LIST(IMUReportVector, x, y, z, sequence, accuracy, timestamp, tsDevice, tsSystem)
};

struct AccelerometerTag;
struct GyroscopeTag;
struct MagneticFieldTag;
using IMUReportAccelerometer = IMUReportVector<AccelerometerTag>;
using IMUReportGyroscope = IMUReportVector<GyroscopeTag>;
using IMUReportMagneticField = IMUReportVector<MagneticFieldTag>;

/// Rotation as a quaternion with its accuracy estimate.
struct TAVK_API IMUReportRotationVectorWAcc : IMUReport {
    float i = 0.0f;
    float j = 0.0f;
    float k = 0.0f;
    float real = 0.0f;
    float rotationVectorAccuracy = 0.0f;

    TAVK_MEMBER_LIST(IMUReportRotationVectorWAcc, i, j, k, real, rotationVectorAccuracy, sequence, accuracy, timestamp,
                     tsDevice, tsSystem)
};

/// One sample of every IMU sensor.
struct TAVK_API IMUPacket {
    IMUReportAccelerometer acceleroMeter;
    IMUReportGyroscope gyroscope;
    IMUReportMagneticField magneticField;
    IMUReportRotationVectorWAcc rotationVector;

    TAVK_MEMBER_LIST(IMUPacket, acceleroMeter, gyroscope, magneticField, rotationVector)
};

/// A batch of IMU samples (DatatypeEnum 19); all data is metadata, there is no payload.
class TAVK_API IMUData : public Buffer, public ProtoSerializable {
public:
    std::vector<IMUPacket> packets;

    IMUData() = default;
    ~IMUData() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::IMUData; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(IMUData, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, Buffer::sequenceNum, packets)
};

}  // namespace tavk
