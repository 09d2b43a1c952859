#include "RGBDData.pb.h"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"

namespace tavk::utility {

namespace {

// Each nested frame carries its own time stamps and sequence number.
template <class SetRaw, class SetEncoded>
void frameToProto(const std::optional<RGBDData::FrameVariant>& frame, bool metadataOnly, SetRaw raw,
                  SetEncoded encoded) {
    if (!frame) return;
    if (const auto* img = std::get_if<std::shared_ptr<ImgFrame>>(&*frame)) {
        if (*img) imgFrameToProto(raw(), **img, metadataOnly);
    } else if (const auto* enc = std::get_if<std::shared_ptr<EncodedFrame>>(&*frame)) {
        if (*enc) encodedFrameToProto(encoded(), **enc, metadataOnly);
    }
}

RGBDData::FrameVariant frameFromProto(bool isRaw, bool isEncoded, const proto::img_frame::ImgFrame& raw,
                                      const proto::encoded_frame::EncodedFrame& encoded, bool metadataOnly) {
    if (isRaw) {
        auto frame = std::make_shared<ImgFrame>();
        imgFrameFromProto(*frame, raw, metadataOnly);
        return frame;
    }
    if (isEncoded) {
        auto frame = std::make_shared<EncodedFrame>();
        encodedFrameFromProto(*frame, encoded, metadataOnly);
        return frame;
    }
    return std::shared_ptr<ImgFrame>();
}

}  // namespace

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<RGBDData>(const RGBDData* message, bool metadataOnly) {
    auto proto = std::make_unique<proto::rgbd_data::RGBDData>();
    auto* out = proto.get();
    bufferToProto(out, *message);
    frameToProto(
        message->getRGBFrame(), metadataOnly, [out] { return out->mutable_colorimgframe(); },
        [out] { return out->mutable_colorencodedframe(); });
    frameToProto(
        message->getDepthFrame(), metadataOnly, [out] { return out->mutable_depthimgframe(); },
        [out] { return out->mutable_depthencodedframe(); });
    return proto;
}

template <>
void setProtoMessage<RGBDData>(RGBDData& message, const google::protobuf::Message* proto, bool metadataOnly) {
    using Proto = proto::rgbd_data::RGBDData;
    const auto& in = detail::protoCast<Proto>(proto, "RGBDData");
    bufferFromProto(message, in);
    message.setRGBFrame(frameFromProto(in.color_frame_case() == Proto::kColorImgFrame,
                                       in.color_frame_case() == Proto::kColorEncodedFrame, in.colorimgframe(),
                                       in.colorencodedframe(), metadataOnly));
    message.setDepthFrame(frameFromProto(in.depth_frame_case() == Proto::kDepthImgFrame,
                                         in.depth_frame_case() == Proto::kDepthEncodedFrame, in.depthimgframe(),
                                         in.depthencodedframe(), metadataOnly));
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE(RGBDData, proto::rgbd_data::RGBDData, metadataOnly)
