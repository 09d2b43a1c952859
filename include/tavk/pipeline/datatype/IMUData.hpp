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
    /// The sensor's own accuracy class of the report; values above 3 travel unchanged.
    enum class Accuracy : std::uint8_t {
        UNRELIABLE = 0,  ///< not to be trusted
        LOW = 1,         ///< low accuracy
        MEDIUM = 2,      ///< medium accuracy
        HIGH = 3         ///< highest accuracy
    };

    std::int32_t sequence = 0;                 ///< report sequence number of the sensor
    Accuracy accuracy = Accuracy::UNRELIABLE;  ///< accuracy class of the report
    Timestamp timestamp;                       ///< time of the sample, host-synchronised (host steady clock)
    Timestamp tsDevice;                        ///< time of the sample on the device's clock
    std::optional<Timestamp> tsSystem;         ///< time of the sample on the host system clock, when known

    TAVK_MEMBER_LIST(IMUReport, sequence, accuracy, timestamp, tsDevice, tsSystem)
};

/// Three-axis vector report; the three sensors share this form.
template <class Tag>
struct IMUReportVector : IMUReport {
    float x = 0.0f;  ///< x component along the IMU's axes
    float y = 0.0f;  ///< y component along the IMU's axes
    float z = 0.0f;  ///< z component along the IMU's axes

    TAVK_MEMBER_LIST(IMUReportVector, x, y, z, sequence, accuracy, timestamp, tsDevice, tsSystem)
};

struct AccelerometerTag;
struct GyroscopeTag;
struct MagneticFieldTag;
/// Acceleration, m/s² (at rest it reads the reaction to gravity).
using IMUReportAccelerometer = IMUReportVector<AccelerometerTag>;
/// Angular velocity, rad/s.
using IMUReportGyroscope = IMUReportVector<GyroscopeTag>;
/// Magnetic field, microtesla.
using IMUReportMagneticField = IMUReportVector<MagneticFieldTag>;

/// Rotation as a quaternion with its accuracy estimate.
struct TAVK_API IMUReportRotationVectorWAcc : IMUReport {
    float i = 0.0f;                       ///< quaternion i component
    float j = 0.0f;                       ///< quaternion j component
    float k = 0.0f;                       ///< quaternion k component
    float real = 0.0f;                    ///< quaternion real component
    float rotationVectorAccuracy = 0.0f;  ///< the sensor's accuracy estimate of the rotation

    TAVK_MEMBER_LIST(IMUReportRotationVectorWAcc, i, j, k, real, rotationVectorAccuracy, sequence, accuracy, timestamp,
                     tsDevice, tsSystem)
};

/// One sample of every IMU sensor.
struct TAVK_API IMUPacket {
    IMUReportAccelerometer acceleroMeter;        ///< accelerometer report (the JSON key has the capital M too)
    IMUReportGyroscope gyroscope;                ///< gyroscope report
    IMUReportMagneticField magneticField;        ///< magnetometer report
    IMUReportRotationVectorWAcc rotationVector;  ///< rotation-vector report

    TAVK_MEMBER_LIST(IMUPacket, acceleroMeter, gyroscope, magneticField, rotationVector)
};

/// A batch of IMU samples (DatatypeEnum 19); all data is metadata, there is no payload.
class TAVK_API IMUData : public Buffer, public ProtoSerializable {
public:
    std::vector<IMUPacket> packets;  ///< the samples of the batch

    /// No packets, zero timestamps.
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
