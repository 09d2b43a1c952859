#include "IMUData.pb.h"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"

namespace tavk::utility {

namespace {

// Report times are copied as seconds and nanoseconds, without the clock conversion of the
// message's own time stamps.
void reportToProto(proto::imu_data::IMUReport* out, const IMUReport& report) {
    out->set_sequence(report.sequence);
    out->set_accuracy(static_cast<proto::imu_data::Accuracy>(report.accuracy));
    timestampToProto(out->mutable_ts(), report.timestamp);
    timestampToProto(out->mutable_tsdevice(), report.tsDevice);
    if (report.tsSystem) timestampToProto(out->mutable_tssystem(), *report.tsSystem);
}

void reportFromProto(IMUReport& report, const proto::imu_data::IMUReport& in) {
    report.sequence = in.sequence();
    report.accuracy = static_cast<IMUReport::Accuracy>(in.accuracy());
    report.timestamp = timestampFromProto(in.ts());
    report.tsDevice = timestampFromProto(in.tsdevice());
    if (in.has_tssystem())
        report.tsSystem = timestampFromProto(in.tssystem());
    else
        report.tsSystem.reset();
}

template <class Report>
void vectorReportToProto(proto::imu_data::IMUReportVec* out, const Report& report) {
    reportToProto(out->mutable_report(), report);
    auto* vec = out->mutable_vec();
    vec->set_x(report.x);
    vec->set_y(report.y);
    vec->set_z(report.z);
}

template <class Report>
void vectorReportFromProto(Report& report, const proto::imu_data::IMUReportVec& in) {
    reportFromProto(report, in.report());
    report.x = in.vec().x();
    report.y = in.vec().y();
    report.z = in.vec().z();
}

}  // namespace

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<IMUData>(const IMUData* message, bool) {
    auto proto = std::make_unique<proto::imu_data::IMUData>();
    for (const auto& packet : message->packets) {
        auto* out = proto->add_packets();
        vectorReportToProto(out->mutable_accelerometer(), packet.acceleroMeter);
        vectorReportToProto(out->mutable_gyroscope(), packet.gyroscope);
        vectorReportToProto(out->mutable_magnetometer(), packet.magneticField);
        auto* rotation = out->mutable_rotationvector();
        reportToProto(rotation->mutable_report(), packet.rotationVector);
        auto* quat = rotation->mutable_quat();
        quat->set_x(packet.rotationVector.i);
        quat->set_y(packet.rotationVector.j);
        quat->set_z(packet.rotationVector.k);
        quat->set_w(packet.rotationVector.real);
    }
    bufferToProto(proto.get(), *message);
    return proto;
}

template <>
void setProtoMessage<IMUData>(IMUData& message, const google::protobuf::Message* proto, bool) {
    const auto& in = detail::protoCast<proto::imu_data::IMUData>(proto, "IMUData");
    bufferFromProto(message, in);
    message.packets.clear();
    message.packets.reserve(static_cast<std::size_t>(in.packets_size()));
    for (const auto& p : in.packets()) {
        IMUPacket packet;
        vectorReportFromProto(packet.acceleroMeter, p.accelerometer());
        vectorReportFromProto(packet.gyroscope, p.gyroscope());
        vectorReportFromProto(packet.magneticField, p.magnetometer());
        reportFromProto(packet.rotationVector, p.rotationvector().report());
        packet.rotationVector.i = p.rotationvector().quat().x();
        packet.rotationVector.j = p.rotationvector().quat().y();
        packet.rotationVector.k = p.rotationvector().quat().z();
        packet.rotationVector.real = p.rotationvector().quat().w();
        packet.rotationVector.rotationVectorAccuracy = 0.0f;
        message.packets.push_back(packet);
    }
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE(IMUData, proto::imu_data::IMUData, false)
