#include "pipeline/node/host/ReplayMessages.hpp"

#include <stdexcept>
#include <string>

#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "ImageAnnotations.pb.h"
#include "ImgDetections.pb.h"
#include "ImgFrame.pb.h"
#include "NNData.pb.h"
#include "PointCloudData.pb.h"
#include "RGBDData.pb.h"
#include "SegmentationMask.pb.h"
#include "SpatialImgDetections.pb.h"
#include "proto/ProtoConversions.hpp"
#include "record/ByteRecorder.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

namespace tavk::node {

namespace {

[[noreturn]] void refuse(DatatypeEnum datatype) {
    throw std::runtime_error("Cannot replay message type: " + std::to_string(static_cast<int>(datatype)));
}

template <class Proto>
std::shared_ptr<google::protobuf::Message> nextOf(utility::BytePlayer& player) {
    auto message = player.next<Proto>();
    if (!message) return nullptr;
    return std::make_shared<Proto>(std::move(*message));
}

template <class T>
std::shared_ptr<Buffer> messageOf(const google::protobuf::Message* proto) {
    auto message = std::make_shared<T>();
    utility::setProtoMessage<T>(*message, proto, false);
    return message;
}

}  // namespace

std::shared_ptr<google::protobuf::Message> getProtoMessage(utility::BytePlayer& player, DatatypeEnum datatype) {
    namespace p = proto;
    switch (datatype) {
        case DatatypeEnum::ImgFrame: return nextOf<p::img_frame::ImgFrame>(player);
        case DatatypeEnum::EncodedFrame: return nextOf<p::encoded_frame::EncodedFrame>(player);
        case DatatypeEnum::SegmentationMask: return nextOf<p::segmentation_mask::SegmentationMask>(player);
        case DatatypeEnum::NNData: return nextOf<p::nn_data::NNData>(player);
        case DatatypeEnum::ImgDetections: return nextOf<p::img_detections::ImgDetections>(player);
        case DatatypeEnum::SpatialImgDetections: return nextOf<p::spatial_img_detections::SpatialImgDetections>(player);
        case DatatypeEnum::IMUData: return nextOf<p::imu_data::IMUData>(player);
        case DatatypeEnum::PointCloudData: return nextOf<p::point_cloud_data::PointCloudData>(player);
        case DatatypeEnum::RGBDData: return nextOf<p::rgbd_data::RGBDData>(player);
        case DatatypeEnum::ImgAnnotations: return nextOf<p::image_annotations::ImageAnnotations>(player);
        default: refuse(datatype);
    }
}

std::shared_ptr<Buffer> getMessage(const std::shared_ptr<google::protobuf::Message>& proto, DatatypeEnum datatype) {
    const auto* raw = proto.get();
    switch (datatype) {
        case DatatypeEnum::ImgFrame: return messageOf<ImgFrame>(raw);
        case DatatypeEnum::EncodedFrame: return messageOf<EncodedFrame>(raw);
        case DatatypeEnum::SegmentationMask: return messageOf<SegmentationMask>(raw);
        case DatatypeEnum::NNData: return messageOf<NNData>(raw);
        case DatatypeEnum::ImgDetections: return messageOf<ImgDetections>(raw);
        case DatatypeEnum::SpatialImgDetections: return messageOf<SpatialImgDetections>(raw);
        case DatatypeEnum::IMUData: return messageOf<IMUData>(raw);
        case DatatypeEnum::PointCloudData: return messageOf<PointCloudData>(raw);
        case DatatypeEnum::RGBDData: return messageOf<RGBDData>(raw);
        case DatatypeEnum::ImgAnnotations: return messageOf<ImgAnnotations>(raw);
        default: refuse(datatype);
    }
}

}  // namespace tavk::node
