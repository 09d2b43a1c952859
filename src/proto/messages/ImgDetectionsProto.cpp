#include "ImgDetections.pb.h"
#include "proto/DetectionProto.hpp"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"

namespace tavk::utility {

void imgDetectionFromProto(ImgDetection& detection, const proto::img_detections::ImgDetection& in) {
    detectionBoxFromProto(detection, in);
    if (in.has_keypoints())
        detection.keypoints = deserializeKeypointsList(in.keypoints());
    else
        detection.keypoints.reset();
}

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<ImgDetections>(const ImgDetections* message,
                                                                          bool metadataOnly) {
    auto proto = std::make_unique<proto::img_detections::ImgDetections>();
    bufferToProto(proto.get(), *message);
    for (const auto& detection : message->detections) {
        auto* out = proto->add_detections();
        detectionBoxToProto(out, detection);
        if (detection.keypoints) keypointsListToProto(out->mutable_keypoints(), *detection.keypoints);
    }
    detectionsCommonToProto(proto.get(), *message, metadataOnly);
    return proto;
}

template <>
void setProtoMessage<ImgDetections>(ImgDetections& message, const google::protobuf::Message* proto, bool metadataOnly) {
    const auto& in = detail::protoCast<proto::img_detections::ImgDetections>(proto, "ImgDetections");
    bufferFromProto(message, in);
    message.detections.clear();
    message.detections.reserve(static_cast<std::size_t>(in.detections_size()));
    for (const auto& d : in.detections()) {
        ImgDetection detection;
        imgDetectionFromProto(detection, d);
        message.detections.push_back(std::move(detection));
    }
    detectionsCommonFromProto(message, in, metadataOnly);
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(ImgDetections, proto::img_detections::ImgDetections,
                                            proto::img_detections::ImgDetections::kMaskDataFieldNumber)
