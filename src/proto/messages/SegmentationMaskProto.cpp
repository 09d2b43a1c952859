#include "SegmentationMask.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"

namespace tavk::utility {

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<SegmentationMask>(const SegmentationMask* message,
                                                                             bool metadataOnly) {
    auto proto = std::make_unique<proto::segmentation_mask::SegmentationMask>();
    bufferToProto(proto.get(), *message);
    if (message->transformation) serializeImgTransformation(proto->mutable_transformation(), *message->transformation);
    proto->set_width(static_cast<std::int64_t>(message->getWidth()));
    proto->set_height(static_cast<std::int64_t>(message->getHeight()));
    if (!metadataOnly) {
        const auto bytes = message->getData();
        proto->set_data(bytes.data(), bytes.size());
    }
    for (const auto& label : message->labels) proto->add_labels(protoText(label));
    return proto;
}

template <>
void setProtoMessage<SegmentationMask>(SegmentationMask& message, const google::protobuf::Message* proto,
                                       bool metadataOnly) {
    const auto& in = detail::protoCast<proto::segmentation_mask::SegmentationMask>(proto, "SegmentationMask");
    bufferFromProto(message, in);
    if (in.has_transformation())
        message.transformation = deserializeImgTransformation(in.transformation());
    else
        message.transformation.reset();
    message.setSize(static_cast<std::uint64_t>(in.width()), static_cast<std::uint64_t>(in.height()));
    message.setLabels(std::vector<std::string>(in.labels().begin(), in.labels().end()));
    if (!metadataOnly) {
        if (!in.data().empty()) {
            // Checks the byte count against width × height without overflow.
            message.setMask(std::vector<std::uint8_t>(in.data().begin(), in.data().end()), message.getWidth(),
                            message.getHeight());
        } else {
            message.setData(std::vector<std::uint8_t>{});
        }
    }
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(SegmentationMask, proto::segmentation_mask::SegmentationMask,
                                            proto::segmentation_mask::SegmentationMask::kDataFieldNumber)
