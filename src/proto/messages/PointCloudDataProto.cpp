#include "PointCloudData.pb.h"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"

namespace tavk::utility {

// The cloud's transformation has no field in this form and is not carried.
template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<PointCloudData>(const PointCloudData* message,
                                                                           bool metadataOnly) {
    auto proto = std::make_unique<proto::point_cloud_data::PointCloudData>();
    bufferToProto(proto.get(), *message);
    proto->set_width(message->getWidth());
    proto->set_height(message->getHeight());
    proto->set_instancenum(message->getInstanceNum());
    proto->set_minx(message->getMinX());
    proto->set_miny(message->getMinY());
    proto->set_minz(message->getMinZ());
    proto->set_maxx(message->getMaxX());
    proto->set_maxy(message->getMaxY());
    proto->set_maxz(message->getMaxZ());
    proto->set_sparse(message->getHeight() == 1);
    proto->set_color(message->isColor());
    if (!metadataOnly) {
        const auto bytes = message->getData();
        proto->set_data(bytes.data(), bytes.size());
    }
    return proto;
}

template <>
void setProtoMessage<PointCloudData>(PointCloudData& message, const google::protobuf::Message* proto,
                                     bool metadataOnly) {
    const auto& in = detail::protoCast<proto::point_cloud_data::PointCloudData>(proto, "PointCloudData");
    bufferFromProto(message, in);
    message.setWidth(in.width());
    message.setHeight(in.height());
    message.setInstanceNum(in.instancenum());
    message.setMinX(in.minx());
    message.setMinY(in.miny());
    message.setMinZ(in.minz());
    message.setMaxX(in.maxx());
    message.setMaxY(in.maxy());
    message.setMaxZ(in.maxz());
    message.setColor(in.color());
    if (!metadataOnly) message.setData(std::vector<std::uint8_t>(in.data().begin(), in.data().end()));
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(PointCloudData, proto::point_cloud_data::PointCloudData,
                                            proto::point_cloud_data::PointCloudData::kDataFieldNumber)
