#include "ImgFrame.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::utility {

namespace {
void specsToProto(proto::img_frame::Specs* out, const ImgFrame::Specs& specs, std::uint32_t stride) {
    out->set_type(static_cast<proto::img_frame::Type>(specs.type));
    out->set_width(specs.width);
    out->set_height(specs.height);
    out->set_stride(stride);
    out->set_bytespp(specs.bytesPP);
    out->set_p1offset(specs.p1Offset);
    out->set_p2offset(specs.p2Offset);
    out->set_p3offset(specs.p3Offset);
}

ImgFrame::Specs specsFromProto(const proto::img_frame::Specs& in) {
    ImgFrame::Specs specs;
    specs.type = static_cast<ImgFrame::Type>(in.type());
    specs.width = in.width();
    specs.height = in.height();
    specs.stride = in.stride();
    specs.bytesPP = in.bytespp();
    specs.p1Offset = in.p1offset();
    specs.p2Offset = in.p2offset();
    specs.p3Offset = in.p3offset();
    return specs;
}
}  // namespace

void imgFrameToProto(proto::img_frame::ImgFrame* out, const ImgFrame& frame, bool metadataOnly) {
    bufferToProto(out, frame);
    specsToProto(out->mutable_fb(), frame.fb, frame.getStride());
    specsToProto(out->mutable_sourcefb(), frame.sourceFb, frame.sourceFb.stride);
    cameraSettingsToProto(out->mutable_cam(), frame.cam);
    out->set_instancenum(frame.instanceNum);
    serializeImgTransformation(out->mutable_transformation(), frame.transformation);
    out->set_category(frame.category);
    if (!metadataOnly) {
        const auto bytes = frame.getData();
        out->set_data(bytes.data(), bytes.size());
    }
}

void imgFrameFromProto(ImgFrame& frame, const proto::img_frame::ImgFrame& in, bool metadataOnly) {
    bufferFromProto(frame, in);
    frame.fb = specsFromProto(in.fb());
    frame.sourceFb = specsFromProto(in.sourcefb());
    cameraSettingsFromProto(frame.cam, in.cam());
    frame.instanceNum = in.instancenum();
    frame.category = in.category();
    if (in.has_transformation()) frame.transformation = deserializeImgTransformation(in.transformation());
    if (!metadataOnly) frame.setData(std::vector<std::uint8_t>(in.data().begin(), in.data().end()));
}

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<ImgFrame>(const ImgFrame* message, bool metadataOnly) {
    auto proto = std::make_unique<proto::img_frame::ImgFrame>();
    imgFrameToProto(proto.get(), *message, metadataOnly);
    return proto;
}

template <>
void setProtoMessage<ImgFrame>(ImgFrame& message, const google::protobuf::Message* proto, bool metadataOnly) {
    imgFrameFromProto(message, detail::protoCast<proto::img_frame::ImgFrame>(proto, "ImgFrame"), metadataOnly);
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(ImgFrame, proto::img_frame::ImgFrame,
                                            proto::img_frame::ImgFrame::kDataFieldNumber)
