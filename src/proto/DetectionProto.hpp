#pragma once

// Parts shared by the two detection messages: the 2-D part of a detection, and the
// transformation and segmentation mask of the message.

#include <cstdint>
#include <vector>

#include "ImgDetections.pb.h"
#include "proto/ImgTransformationProto.hpp"
#include "proto/ProtoFields.hpp"

namespace tavk::utility {

/// Label, name, confidence, the four edges and the box: the stored rotated box, else one built
/// from the edges when any of them is not zero (NaN counts as not zero), else none.
template <class D>
void detectionBoxToProto(proto::img_detections::ImgDetection* out, const D& detection) {
    out->set_label(detection.label);
    out->set_confidence(detection.confidence);
    out->set_xmin(detection.xmin);
    out->set_ymin(detection.ymin);
    out->set_xmax(detection.xmax);
    out->set_ymax(detection.ymax);
    out->set_labelname(protoText(detection.labelName));
    if (detection.boundingBox) {
        rotatedRectToProto(out->mutable_boundingbox(), *detection.boundingBox);
    } else if (detection.xmin != 0.0f || detection.ymin != 0.0f || detection.xmax != 0.0f || detection.ymax != 0.0f) {
        rotatedRectToProto(out->mutable_boundingbox(), detection.getBoundingBox());
    }
}

template <class D>
void detectionBoxFromProto(D& detection, const proto::img_detections::ImgDetection& in) {
    detection.label = in.label();
    detection.labelName = in.labelname();
    detection.confidence = in.confidence();
    detection.xmin = in.xmin();
    detection.ymin = in.ymin();
    detection.xmax = in.xmax();
    detection.ymax = in.ymax();
    if (in.has_boundingbox())
        detection.boundingBox = rotatedRectFromProto(in.boundingbox());
    else
        detection.boundingBox.reset();
}

template <class P, class M>
void detectionsCommonToProto(P* out, const M& message, bool metadataOnly) {
    if (message.transformation) serializeImgTransformation(out->mutable_transformation(), *message.transformation);
    out->set_segmentationmaskwidth(static_cast<std::int64_t>(message.segmentationMaskWidth));
    out->set_segmentationmaskheight(static_cast<std::int64_t>(message.segmentationMaskHeight));
    if (!metadataOnly) {
        if (auto mask = message.getMaskData()) out->set_maskdata(mask->data(), mask->size());
    }
}

template <class M, class P>
void detectionsCommonFromProto(M& message, const P& in, bool metadataOnly) {
    if (in.has_transformation())
        message.transformation = deserializeImgTransformation(in.transformation());
    else
        message.transformation.reset();
    message.segmentationMaskWidth = static_cast<std::uint64_t>(in.segmentationmaskwidth());
    message.segmentationMaskHeight = static_cast<std::uint64_t>(in.segmentationmaskheight());
    if (metadataOnly) return;
    if (!in.maskdata().empty()) {
        // Checks the byte count against width × height without overflow.
        message.setSegmentationMask(std::vector<std::uint8_t>(in.maskdata().begin(), in.maskdata().end()),
                                    message.segmentationMaskWidth, message.segmentationMaskHeight);
    } else {
        message.setData(std::vector<std::uint8_t>{});
    }
}

}  // namespace tavk::utility
