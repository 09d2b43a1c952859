#include "SpatialImgDetections.pb.h"
#include "proto/DetectionProto.hpp"
#include "proto/ProtoFields.hpp"
#include "proto/ProtoSerializableImpl.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"

namespace tavk::utility {

namespace {
namespace sid = proto::spatial_img_detections;

void mappingToProto(sid::SpatialLocationCalculatorConfigData* out, const SpatialLocationCalculatorConfigData& in) {
    auto* roi = out->mutable_roi();
    roi->set_x(in.roi.x);
    roi->set_y(in.roi.y);
    roi->set_width(in.roi.width);
    roi->set_height(in.roi.height);
    if (in.roi.hasNormalized) roi->set_normalized(in.roi.normalized);
    out->mutable_depththresholds()->set_lowerthreshold(in.depthThresholds.lowerThreshold);
    out->mutable_depththresholds()->set_upperthreshold(in.depthThresholds.upperThreshold);
    out->set_calculationalgorithm(static_cast<sid::SpatialLocationCalculatorAlgorithm>(in.calculationAlgorithm));
    out->set_stepsize(in.stepSize);
}

void mappingFromProto(SpatialLocationCalculatorConfigData& out, const sid::SpatialLocationCalculatorConfigData& in) {
    const auto& roi = in.roi();
    out.roi = Rect(roi.x(), roi.y(), roi.width(), roi.height());
    out.roi.hasNormalized = roi.has_normalized();
    out.roi.normalized = roi.has_normalized() && roi.normalized();
    // An absent threshold message reads as zeros, not as the defaults.
    out.depthThresholds.lowerThreshold = in.depththresholds().lowerthreshold();
    out.depthThresholds.upperThreshold = in.depththresholds().upperthreshold();
    out.calculationAlgorithm = static_cast<SpatialLocationCalculatorAlgorithm>(in.calculationalgorithm());
    out.stepSize = in.stepsize();
}

SpatialImgDetection spatialDetectionFromProto(const sid::SpatialImgDetection& in) {
    SpatialImgDetection detection;  // defaults: thresholds 100 and 65535, MEDIAN, step -1
    if (in.has_detection()) detectionBoxFromProto(detection, in.detection());
    detection.spatialCoordinates.x = in.spatialcoordinates().x();
    detection.spatialCoordinates.y = in.spatialcoordinates().y();
    detection.spatialCoordinates.z = in.spatialcoordinates().z();
    if (in.has_boundingboxmapping()) mappingFromProto(detection.boundingBoxMapping, in.boundingboxmapping());
    if (in.has_keypoints()) detection.keypoints = spatialKeypointsListFromProto(in.keypoints());
    return detection;
}
}  // namespace

template <>
std::unique_ptr<google::protobuf::Message> getProtoMessage<SpatialImgDetections>(const SpatialImgDetections* message,
                                                                                 bool metadataOnly) {
    auto proto = std::make_unique<sid::SpatialImgDetections>();
    bufferToProto(proto.get(), *message);
    for (const auto& detection : message->detections) {
        auto* out = proto->add_detections();
        // The 2-D part never carries keypoints here: they travel with their 3-D positions below.
        detectionBoxToProto(out->mutable_detection(), detection);
        auto* position = out->mutable_spatialcoordinates();
        position->set_x(detection.spatialCoordinates.x);
        position->set_y(detection.spatialCoordinates.y);
        position->set_z(detection.spatialCoordinates.z);
        mappingToProto(out->mutable_boundingboxmapping(), detection.boundingBoxMapping);
        if (detection.keypoints) spatialKeypointsListToProto(out->mutable_keypoints(), *detection.keypoints);
    }
    detectionsCommonToProto(proto.get(), *message, metadataOnly);
    proto->set_unit(static_cast<proto::common::LengthUnit>(message->unit));
    return proto;
}

template <>
void setProtoMessage<SpatialImgDetections>(SpatialImgDetections& message, const google::protobuf::Message* proto,
                                           bool metadataOnly) {
    const auto& in = detail::protoCast<sid::SpatialImgDetections>(proto, "SpatialImgDetections");
    bufferFromProto(message, in);
    message.unit = static_cast<LengthUnit>(in.unit());
    message.detections.clear();
    message.detections.reserve(static_cast<std::size_t>(in.detections_size()));
    for (const auto& d : in.detections()) message.detections.push_back(spatialDetectionFromProto(d));
    detectionsCommonFromProto(message, in, metadataOnly);
}

}  // namespace tavk::utility

TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(SpatialImgDetections, proto::spatial_img_detections::SpatialImgDetections,
                                            proto::spatial_img_detections::SpatialImgDetections::kMaskDataFieldNumber)
