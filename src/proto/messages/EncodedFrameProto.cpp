#include "EncodedFrame.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"

namespace tavk::utility {

void encodedFrameToProto(proto::encoded_frame::EncodedFrame* out, const EncodedFrame& frame, bool metadataOnly) {
    cameraSettingsToProto(out->mutable_cam(), frame.cam);
    out->set_instancenum(frame.instanceNum);
    out->set_width(frame.width);
    out->set_height(frame.height);
    out->set_quality(frame.quality);
    out->set_bitrate(frame.bitrate);
    out->set_profile(static_cast<proto::encoded_frame::Profile>(frame.profile));
    out->set_lossless(frame.lossless);
    // The stored type is sent as it is; resolving UNKNOWN would need the bitstream.
    out->set_type(static_cast<proto::encoded_frame::FrameType>(frame.type));
    out->set_frameoffset(frame.frameOffset);
    out->set_framesize(frame.frameSize);
    bufferToProto(out, frame);
    serializeImgTransformation(out->mutable_transformation(), frame.transformation);
    if (!metadataOnly) {
        const auto bytes = frame.getData();
        out->set_data(bytes.data(), bytes.size());
    }
}

void encodedFrameFromProto(EncodedFrame& frame, const proto::encoded_frame::EncodedFrame& in, bool metadataOnly) {
    bufferFromProto(frame, in);
    cameraSettingsFromProto(frame.cam, in.cam());
    frame.instanceNum = in.instancenum();
    frame.width = in.width();
    frame.height = in.height();
    frame.quality = in.quality();
    frame.bitrate = in.bitrate();
    frame.profile = static_cast<EncodedFrame::Profile>(in.profile());
    frame.lossless = in.lossless();
    frame.type = static_cast<EncodedFrame::FrameType>(in.type());
    frame.frameOffset = in.frameoffset();
    frame.frameSize = in.framesize();
    if (in.has_transformation()) frame.transformation = deserializeImgTransformation(in.transformation());
    if (!metadataOnly) frame.setData(std::vector<std::uint8_t>(in.data().begin(), in.data().end()));
}

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<EncodedFrame>(const EncodedFrame* message,
                                                                         bool metadataOnly) {
    auto proto = std::make_unique<proto::encoded_frame::EncodedFrame>();
    encodedFrameToProto(proto.get(), *message, metadataOnly);
    return proto;
}

template <>
void setProtoMessage<EncodedFrame>(EncodedFrame& message, const google::protobuf::Message* proto, bool metadataOnly) {
    encodedFrameFromProto(message, detail::protoCast<proto::encoded_frame::EncodedFrame>(proto, "EncodedFrame"),
                          metadataOnly);
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(EncodedFrame, proto::encoded_frame::EncodedFrame,
                                            proto::encoded_frame::EncodedFrame::kDataFieldNumber)
