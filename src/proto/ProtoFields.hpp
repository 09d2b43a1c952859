#pragma once

// Field helpers shared by the message conversions: time stamps, the Buffer part, points,
// rectangles, colours, camera settings, keypoints and text.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common.pb.h"
#include "tavk/common/Color.hpp"
#include "tavk/common/Keypoint.hpp"
#include "tavk/common/Point2f.hpp"
#include "tavk/common/RotatedRect.hpp"
#include "tavk/common/Size2f.hpp"
#include "tavk/common/Timestamp.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::utility {

void timestampToProto(proto::common::Timestamp* out, const Timestamp& value);
/// sec × 10^9 + nsec; values beyond 64 bits wrap instead of overflowing.
std::int64_t protoNanoseconds(const proto::common::Timestamp& value);
/// sec and nsec of n nanoseconds, divided with truncation toward zero.
Timestamp timestampFromNanoseconds(std::int64_t nanoseconds);
/// Copied as sent, no clock conversion.
Timestamp timestampFromProto(const proto::common::Timestamp& value);

/// Sequence number and the three time stamps: `ts` and `tsDevice` always, `tsSystem` when set.
template <class P>
void bufferToProto(P* out, const Buffer& message) {
    out->set_sequencenum(message.sequenceNum);
    timestampToProto(out->mutable_ts(), message.ts);
    timestampToProto(out->mutable_tsdevice(), message.tsDevice);
    if (message.tsSystem) timestampToProto(out->mutable_tssystem(), *message.tsSystem);
}

/// The host and device times go through the steady-clock setters (an absent one reads as 0);
/// the system time keeps every nanosecond this platform's clock has, and an absent one is removed.
template <class P>
void bufferFromProto(Buffer& message, const P& in) {
    using Steady = Buffer::SteadyTime;
    message.setSequenceNum(in.sequencenum());
    message.setTimestamp(Steady(std::chrono::nanoseconds(protoNanoseconds(in.ts()))));
    message.setTimestampDevice(Steady(std::chrono::nanoseconds(protoNanoseconds(in.tsdevice()))));
    if (in.has_tssystem())
        message.tsSystem = timestampFromNanoseconds(protoNanoseconds(in.tssystem()));
    else
        message.tsSystem.reset();
}

void point2fToProto(proto::common::Point2f* out, const Point2f& value);
Point2f point2fFromProto(const proto::common::Point2f& value);
void size2fToProto(proto::common::Size2f* out, const Size2f& value);
Size2f size2fFromProto(const proto::common::Size2f& value);
void rotatedRectToProto(proto::common::RotatedRect* out, const RotatedRect& value);
/// Throws std::runtime_error "Cannot create RotatedRect with mixed normalization".
RotatedRect rotatedRectFromProto(const proto::common::RotatedRect& value);
void colorToProto(proto::common::Color* out, const Color& value);
/// Throws std::invalid_argument "Color values should be in range [0.0, 1.0]".
Color colorFromProto(const proto::common::Color& value);
void point3fToProto(proto::common::Point3f* out, const Point3f& value);
Point3f point3fFromProto(const proto::common::Point3f& value);

void cameraSettingsToProto(proto::common::CameraSettings* out, const ImgFrame::CameraSettings& value);
void cameraSettingsFromProto(ImgFrame::CameraSettings& out, const proto::common::CameraSettings& in);

void keypointsListToProto(proto::common::KeypointsList* out, const KeypointsList& value);
void spatialKeypointsListToProto(proto::common::SpatialKeypointsList* out, const SpatialKeypointsList& value);
std::vector<KeypointEdge> edgesFromProto(const google::protobuf::RepeatedPtrField<proto::common::Edge>& edges);
/// The list constructors check every edge (std::invalid_argument).
KeypointsList deserializeKeypointsList(const proto::common::KeypointsList& in);
SpatialKeypointsList spatialKeypointsListFromProto(const proto::common::SpatialKeypointsList& in);

/// `text` as valid UTF-8: protobuf refuses to parse a string field that is not, so invalid
/// sequences become U+FFFD here (logged once per process) instead of making the message
/// unreadable later.
std::string protoText(const std::string& text);

}  // namespace tavk::utility
