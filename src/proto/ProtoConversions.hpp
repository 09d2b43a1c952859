#pragma once

#include "utility/InternalApi.hpp"

// Conversions between the message classes and their generated protobuf messages. Internal:
// only the protobuf area and its tests include this header. The generated classes are only
// declared here; a caller that touches their fields includes the generated header itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavk/utility/ProtoSchema.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace tavk {
struct ImgDetection;
}  // namespace tavk

namespace tavk::proto {
namespace encoded_frame {
class EncodedFrame;
}
namespace img_frame {
class ImgFrame;
}
namespace nn_data {
class NNData;
}
namespace img_detections {
class ImgDetection;
}
}  // namespace tavk::proto

namespace tavk::utility {

/// The message's encoding in one buffer of exactly its encoded size; the message is destroyed
/// before returning. Throws std::runtime_error when the encoding is larger than protobuf allows
/// (2 GiB) or fails, rather than hand out a buffer that does not hold the message.
TAVK_INTERNAL_API std::vector<std::uint8_t> serializeProto(std::unique_ptr<google::protobuf::Message> message);

/// The file-descriptor set of a message's file and everything it imports, breadth first from
/// the message's own file, each file once.
TAVK_INTERNAL_API std::string serializeFileDescriptorSet(const google::protobuf::Descriptor* descriptor);

/// The schema pair of T built afresh (getProtoSchema<T> keeps the first one).
template <class T>
TAVK_INTERNAL_API ProtoSerializable::SchemaPair buildProtoSchema();

/// A new protobuf message holding `message`; `metadataOnly` leaves the payload out.
template <class T>
TAVK_INTERNAL_API std::unique_ptr<google::protobuf::Message> getProtoMessage(const T* message, bool metadataOnly);

/// Fills `message` from a protobuf message of T's kind; `metadataOnly` keeps the current payload.
/// Throws std::runtime_error "Failed to cast protobuf message to <kind>" for another kind.
template <class T>
TAVK_INTERNAL_API void setProtoMessage(T& message, const google::protobuf::Message* proto, bool metadataOnly);

// One specialization of each template per message class, defined next to its conversion.
#define TAVK_DECLARE_PROTO_CONVERSIONS(Class)                                              \
    template <>                                                                            \
    ProtoSerializable::SchemaPair buildProtoSchema<Class>();                               \
    template <>                                                                            \
    std::unique_ptr<google::protobuf::Message> getProtoMessage<Class>(const Class*, bool); \
    template <>                                                                            \
    void setProtoMessage<Class>(Class&, const google::protobuf::Message*, bool);
TAVK_DECLARE_PROTO_CONVERSIONS(ImgFrame)
TAVK_DECLARE_PROTO_CONVERSIONS(EncodedFrame)
TAVK_DECLARE_PROTO_CONVERSIONS(SegmentationMask)
TAVK_DECLARE_PROTO_CONVERSIONS(NNData)
TAVK_DECLARE_PROTO_CONVERSIONS(ImgDetections)
TAVK_DECLARE_PROTO_CONVERSIONS(SpatialImgDetections)
TAVK_DECLARE_PROTO_CONVERSIONS(IMUData)
TAVK_DECLARE_PROTO_CONVERSIONS(PointCloudData)
TAVK_DECLARE_PROTO_CONVERSIONS(RGBDData)
TAVK_DECLARE_PROTO_CONVERSIONS(ImgAnnotations)
#undef TAVK_DECLARE_PROTO_CONVERSIONS

/// Parses `bytes` as T's protobuf message and fills `message` with all of it, payload included.
/// Throws std::runtime_error "Failed to parse <kind> protobuf" before changing anything when the
/// bytes are not a valid encoding.
TAVK_INTERNAL_API void deserializeProtoMessage(ImgFrame& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(EncodedFrame& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(SegmentationMask& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(NNData& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(ImgDetections& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(SpatialImgDetections& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(IMUData& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(PointCloudData& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(RGBDData& message, const std::vector<std::uint8_t>& bytes);
TAVK_INTERNAL_API void deserializeProtoMessage(ImgAnnotations& message, const std::vector<std::uint8_t>& bytes);

// Fill steps shared by RGBDData (its two frames) and the detection classes.
TAVK_INTERNAL_API void imgFrameToProto(proto::img_frame::ImgFrame* out, const ImgFrame& frame, bool metadataOnly);
TAVK_INTERNAL_API void encodedFrameToProto(proto::encoded_frame::EncodedFrame* out, const EncodedFrame& frame, bool metadataOnly);
TAVK_INTERNAL_API void nnDataToProto(proto::nn_data::NNData* out, const NNData& data, bool metadataOnly);
TAVK_INTERNAL_API void imgFrameFromProto(ImgFrame& frame, const proto::img_frame::ImgFrame& in, bool metadataOnly);
TAVK_INTERNAL_API void encodedFrameFromProto(EncodedFrame& frame, const proto::encoded_frame::EncodedFrame& in, bool metadataOnly);
TAVK_INTERNAL_API void nnDataFromProto(NNData& data, const proto::nn_data::NNData& in, bool metadataOnly);
TAVK_INTERNAL_API void imgDetectionFromProto(ImgDetection& detection, const proto::img_detections::ImgDetection& in);

/// serializeProto of `message` with `payload` as its bytes field `fieldNumber` (left empty in
/// `message`): the same bytes, but the payload is copied once, straight into the output.
TAVK_INTERNAL_API std::vector<std::uint8_t> serializeProtoWithPayload(std::unique_ptr<google::protobuf::Message> message, int fieldNumber,
                                                    std::span<const std::uint8_t> payload);

namespace detail {
/// serializeProto with a smaller size limit than protobuf's own, so the refusal can be shown
/// without building a 2 GiB message.
TAVK_INTERNAL_API std::vector<std::uint8_t> serializeProto(std::unique_ptr<google::protobuf::Message> message, std::size_t maxSize);
/// How many file-descriptor sets have been built in this process.
TAVK_INTERNAL_API std::size_t fileDescriptorSetBuilds();
}  // namespace detail

}  // namespace tavk::utility
