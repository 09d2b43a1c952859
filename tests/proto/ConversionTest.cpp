// Message → protobuf (and the round trip back) for the ten kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
#include "proto/ProtoSamples.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
namespace pb = tavk::proto;

// Converts a message and returns it as its concrete protobuf type P, which the caller names while
// T is deduced. Ownership moves in two steps: the cast is checked while proto still owns the
// object, so a wrong kind is freed when the exception leaves, and release() follows once the cast
// has succeeded.
template <class P, class T>
std::unique_ptr<P> toProto(const T& message, bool metadataOnly = false) {
    auto proto = utility::getProtoMessage<T>(&message, metadataOnly);
    auto* typed = dynamic_cast<P*>(proto.get());
    if (typed == nullptr) throw std::runtime_error("wrong protobuf kind");
    proto.release();
    return std::unique_ptr<P>(typed);
}

// Copies the payload into a vector, so that EXPECT_EQ compares the bytes themselves and can print
// them on a mismatch.
std::vector<std::uint8_t> payload(const Buffer& message) {
    return {message.getData().begin(), message.getData().end()};
}

/// Everything of the member list plus the payload: what a message holds.
template <class T>
void expectSameMessage(const T& actual, const T& expected) {
    // Comparing serialized metadata takes in whatever fields the metadata serializer writes,
    // without needing an operator== on the message types. The payload is not part of those bytes
    // and needs its own comparison.
    EXPECT_EQ(StreamMessageParser::serializeMetadata(actual), StreamMessageParser::serializeMetadata(expected));
    EXPECT_EQ(payload(actual), payload(expected));
}

/// Full and metadata-only round trips through the class interface: the full form gives the
/// message back, the metadata-only form gives the same metadata and no payload.
template <class T>
void expectRoundTrips(const T& original, const T& expected) {
    // The expected message is passed separately from the original because some conversions change
    // a value on the way, such as a box that is filled in or an accuracy that is dropped.
    T full;
    full.deserializeProto(original.serializeProto(false));
    expectSameMessage(full, expected);

    // A second, fresh object is used, so a payload left over from the full round trip cannot be
    // mistaken for one that was sent.
    T meta;
    meta.deserializeProto(original.serializeProto(true));
    EXPECT_EQ(StreamMessageParser::serializeMetadata(meta), StreamMessageParser::serializeMetadata(expected));
    EXPECT_TRUE(meta.getData().empty());
}

// Nine kinds go through the shared helper. RGBDData has a test of its own further down, because
// its payloads sit in the two frames it holds. The SCOPED_TRACE in each block names the kind when
// a check inside the helper fails.
TEST(ProtoConversion, EveryKindRoundTripsFullAndMetadataOnly) {
    {
        SCOPED_TRACE("ImgFrame");
        auto frame = sampleImgFrame();
        // The sample stores stride 0, which would be sent as the computed 4. The frame read back
        // would then differ from the original in this field.
        frame.fb.stride = 4;  // a stored stride travels as it is
        expectRoundTrips(frame, frame);
    }
    {
        SCOPED_TRACE("EncodedFrame");
        expectRoundTrips(sampleEncodedFrame(), sampleEncodedFrame());
    }
    {
        SCOPED_TRACE("SegmentationMask");
        expectRoundTrips(sampleSegmentationMask(), sampleSegmentationMask());
    }
    {
        SCOPED_TRACE("NNData");
        expectRoundTrips(sampleNNData(), sampleNNData());
    }
    {
        SCOPED_TRACE("ImgDetections");
        // Index 1 is the one to adjust: index 0 already has a rotated box, and index 2 has all
        // edges at zero and gets none.
        auto expected = sampleImgDetections();
        // A detection without a rotated box travels with the box built from its edges.
        expected.detections[1].boundingBox = expected.detections[1].getBoundingBox();
        expectRoundTrips(sampleImgDetections(), expected);
    }
    {
        SCOPED_TRACE("SpatialImgDetections");
        expectRoundTrips(sampleSpatialImgDetections(), sampleSpatialImgDetections());
    }
    {
        SCOPED_TRACE("IMUData");
        auto expected = sampleIMUData();
        for (auto& packet : expected.packets) packet.rotationVector.rotationVectorAccuracy = 0.0f;  // not carried
        expectRoundTrips(sampleIMUData(), expected);
    }
    {
        SCOPED_TRACE("PointCloudData");
        expectRoundTrips(samplePointCloud(), samplePointCloud());
    }
    {
        SCOPED_TRACE("ImgAnnotations");
        expectRoundTrips(sampleImgAnnotations(), sampleImgAnnotations());
    }
}

/// The classes write their payload straight into the output; the bytes are those of the
/// protobuf message holding the payload.
template <class T>
void expectStandardEncoding(const T& message) {
    // Compares the bytes and not the parsed content. Protobuf readers accept fields in any order,
    // so a misplaced payload field would still pass a round trip but fails here.
    for (bool metadataOnly : {false, true})
        EXPECT_EQ(message.serializeProto(metadataOnly),
                  utility::serializeProto(utility::getProtoMessage<T>(&message, metadataOnly)))
            << metadataOnly;
}

// IMUData and ImgAnnotations are left out because they have no payload to write. RGBDData is
// included, where the payload lies inside a nested frame message and the lengths around it have to
// count it.
TEST(ProtoConversion, DirectPayloadWritingGivesTheStandardEncoding) {
    expectStandardEncoding(sampleImgFrame());
    expectStandardEncoding(sampleEncodedFrame());
    expectStandardEncoding(sampleSegmentationMask());
    expectStandardEncoding(sampleNNData());
    expectStandardEncoding(sampleImgDetections());
    expectStandardEncoding(sampleSpatialImgDetections());
    expectStandardEncoding(samplePointCloud());
    expectStandardEncoding(sampleRGBD());
    auto noSystemTime = sampleImgFrame();  // nothing after the payload field
    // With the system time gone the payload is the last thing in the encoding, so the writer has
    // to cope with an empty remainder.
    noSystemTime.tsSystem.reset();
    expectStandardEncoding(noSystemTime);
    expectStandardEncoding(ImgFrame{});
}

TEST(ProtoConversion, RGBDCarriesBothFramesWithTheirOwnMetadata) {
    const auto original = sampleRGBD();
    for (bool metadataOnly : {false, true}) {
        SCOPED_TRACE(metadataOnly);
        RGBDData back;
        // The slot is filled with the wrong frame kind beforehand. Reading must switch it to an
        // EncodedFrame, or the std::get below throws.
        back.setDepthFrame(std::make_shared<ImgFrame>());  // replaced by the encoded frame
        back.deserializeProto(original.serializeProto(metadataOnly));
        EXPECT_EQ(StreamMessageParser::serializeMetadata(back), StreamMessageParser::serializeMetadata(original));
        auto color = std::get<std::shared_ptr<ImgFrame>>(*back.getRGBFrame());
        auto depth = std::get<std::shared_ptr<EncodedFrame>>(*back.getDepthFrame());
        auto expectedColor = sampleImgFrame();
        // The color frame is stored with stride 0 and travels with the computed one, so the
        // expected frame needs that value written in.
        expectedColor.fb.stride = expectedColor.getStride();
        auto expectedDepth = sampleEncodedFrame();
        EXPECT_EQ(StreamMessageParser::serializeMetadata(*color),
                  StreamMessageParser::serializeMetadata(expectedColor));
        EXPECT_EQ(StreamMessageParser::serializeMetadata(*depth),
                  StreamMessageParser::serializeMetadata(expectedDepth));
        // The metadata-only flag has to reach both nested frames; otherwise one of them would
        // still carry its bytes.
        EXPECT_EQ(payload(*color), metadataOnly ? std::vector<std::uint8_t>{} : payload(expectedColor));
        EXPECT_EQ(payload(*depth), metadataOnly ? std::vector<std::uint8_t>{} : payload(expectedDepth));
    }

    RGBDData wrongKind;
    // The field accepts a message kind that RGBDData cannot encode, so the error appears at
    // serialization and not at the assignment.
    wrongKind.colorFrame = std::make_shared<NNData>();
    try {
        wrongKind.serializeProto();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unhandled frame type in RGBDData color frame variant");
    }

    // With just one frame set, the other oneof stays unset instead of holding an empty frame, so a
    // reader can tell that there is no depth.
    RGBDData encodedColorOnly;
    encodedColorOnly.setRGBFrame(std::make_shared<EncodedFrame>(sampleEncodedFrame()));
    const auto proto = toProto<pb::rgbd_data::RGBDData>(encodedColorOnly);
    EXPECT_EQ(proto->color_frame_case(), pb::rgbd_data::RGBDData::kColorEncodedFrame);
    EXPECT_EQ(proto->depth_frame_case(), pb::rgbd_data::RGBDData::DEPTH_FRAME_NOT_SET);
    EXPECT_EQ(proto->colorencodedframe().sequencenum(), 202);
}

TEST(ProtoConversion, TimeStampsAndPresence) {
    auto frame = sampleImgFrame();
    // A zero timestamp and a missing one must stay distinct. The ts submessage is written even
    // when both its numbers are zero, which takes no bytes inside it, while an empty tsSystem
    // writes no submessage at all. The temperature works the same way: 0 degrees is a reading, not
    // a missing value.
    frame.ts = {0, 0};
    frame.tsSystem.reset();
    frame.cam.sensorTemperatureC = 0.0f;
    auto proto = toProto<pb::img_frame::ImgFrame>(frame);
    EXPECT_TRUE(proto->has_ts());  // present although zero
    EXPECT_EQ(proto->ts().ByteSizeLong(), 0u);
    EXPECT_FALSE(proto->has_tssystem());
    EXPECT_TRUE(proto->cam().has_sensortemperaturec());

    // The opposite case to the one above: the system time is now present and zero, and the
    // temperature is missing. The protobuf message is a snapshot, so it has to be built again
    // after the change.
    frame.tsSystem = Timestamp{0, 0};
    frame.cam.sensorTemperatureC.reset();
    proto = toProto<pb::img_frame::ImgFrame>(frame);
    EXPECT_TRUE(proto->has_tssystem());
    EXPECT_FALSE(proto->cam().has_sensortemperaturec());

    // Nanoseconds of the system time survive on this platform (its clock counts nanoseconds).
    frame.tsSystem = Timestamp{1, 123};
    ImgFrame back;
    back.deserializeProto(frame.serializeProto());
    // The assertion must stop the test here, because dereferencing an empty optional on the next
    // line would be undefined behavior.
    ASSERT_TRUE(back.tsSystem.has_value());
    EXPECT_EQ(*back.tsSystem, (Timestamp{1, 123}));
}

TEST(ProtoConversion, FrameFieldsAndMetadataOnlyForm) {
    auto frame = sampleImgFrame();  // NV12, width 4, stored stride 0
    const auto full = toProto<pb::img_frame::ImgFrame>(frame);
    EXPECT_EQ(full->fb().stride(), 4u);  // computed from the width
    // The stride is computed for the frame's own buffer description; the source description keeps
    // its stored 0.
    EXPECT_EQ(full->sourcefb().stride(), 0u);
    EXPECT_EQ(full->hfovdegrees(), 0.0f);
    EXPECT_EQ(full->data().size(), 12u);
    const auto meta = toProto<pb::img_frame::ImgFrame>(frame, true);
    EXPECT_TRUE(meta->data().empty());
    // Apart from the payload, the metadata-only form must match the full one byte for byte,
    // including the computed stride. Clearing the data on a copy gives the bytes to compare with.
    auto withoutData = *full;
    withoutData.clear_data();
    EXPECT_EQ(meta->SerializeAsString(), withoutData.SerializeAsString());

    // The stored frame type is sent as it is; UNKNOWN is 3, and a zero type reads back as I.
    auto encoded = sampleEncodedFrame();
    EXPECT_EQ(toProto<pb::encoded_frame::EncodedFrame>(encoded)->type(), 3);
    EXPECT_EQ(toProto<pb::encoded_frame::EncodedFrame>(encoded)->data().size(), 20u);  // whole payload
    pb::encoded_frame::EncodedFrame zeroType;
    EncodedFrame back;
    back.type = EncodedFrame::FrameType::B;
    utility::setProtoMessage(back, &zeroType, false);
    EXPECT_EQ(back.type, EncodedFrame::FrameType::I);
}

// The detection kinds keep their payload in the mask field and the others in the data field, so
// the flag has to be honored for both.
TEST(ProtoConversion, MetadataOnlyLeavesEveryPayloadOut) {
    EXPECT_TRUE(toProto<pb::encoded_frame::EncodedFrame>(sampleEncodedFrame(), true)->data().empty());
    EXPECT_TRUE(toProto<pb::nn_data::NNData>(sampleNNData(), true)->data().empty());
    EXPECT_TRUE(toProto<pb::point_cloud_data::PointCloudData>(samplePointCloud(), true)->data().empty());
    EXPECT_TRUE(toProto<pb::segmentation_mask::SegmentationMask>(sampleSegmentationMask(), true)->data().empty());
    EXPECT_TRUE(toProto<pb::img_detections::ImgDetections>(sampleImgDetections(), true)->maskdata().empty());
    EXPECT_TRUE(toProto<pb::spatial_img_detections::SpatialImgDetections>(sampleSpatialImgDetections(), true)
                    ->maskdata()
                    .empty());
    // Kinds without a payload give the same bytes either way.
    EXPECT_EQ(sampleIMUData().serializeProto(true), sampleIMUData().serializeProto(false));
    EXPECT_EQ(sampleImgAnnotations().serializeProto(true), sampleImgAnnotations().serializeProto(false));
}

TEST(ProtoConversion, DetectionBoxesAndKeypoints) {
    const auto proto = toProto<pb::img_detections::ImgDetections>(sampleImgDetections());
    // Fatal on purpose of the indexing below: reading detections(0) to detections(2) is valid only
    // with three entries.
    ASSERT_EQ(proto->detections_size(), 3);
    const auto& rotated = proto->detections(0);
    EXPECT_TRUE(rotated.has_boundingbox());
    EXPECT_FLOAT_EQ(rotated.boundingbox().angle(), 30.0f);
    EXPECT_TRUE(rotated.boundingbox().center().has_normalized());
    ASSERT_TRUE(rotated.has_keypoints());
    EXPECT_EQ(rotated.keypoints().keypoints(1).labelname(), "eye");
    EXPECT_EQ(rotated.keypoints().edges(0).dst(), 1u);
    const auto& fromEdges = proto->detections(1);  // xmin 0.1 etc.: box built from the edges
    ASSERT_TRUE(fromEdges.has_boundingbox());
    // The box is described by center and size: with xmin 0.1, a center at 0.2 puts xmax at 0.3.
    // The height 0.2 is the distance between the top and bottom edges.
    EXPECT_FLOAT_EQ(fromEdges.boundingbox().center().x(), 0.2f);
    EXPECT_FLOAT_EQ(fromEdges.boundingbox().size().height(), 0.2f);
    EXPECT_FALSE(fromEdges.has_keypoints());
    EXPECT_FALSE(proto->detections(2).has_boundingbox());  // all four edges zero
    EXPECT_EQ(proto->segmentationmaskwidth(), 3);

    ImgDetections nanEdge;
    nanEdge.detections.resize(1);
    // NaN is not equal to zero, so this detection does not count as one with all edges zero and
    // still gets a box.
    nanEdge.detections[0].xmax = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(toProto<pb::img_detections::ImgDetections>(nanEdge)->detections(0).has_boundingbox());

    // Messages without a transformation leave the field unset, so a reader can tell "none" from a
    // transformation made of default values.
    ImgDetections bare;  // no transformation, no mask
    const auto bareProto = toProto<pb::img_detections::ImgDetections>(bare);
    EXPECT_FALSE(bareProto->has_transformation());
    EXPECT_TRUE(bareProto->maskdata().empty());
    EXPECT_FALSE(toProto<pb::nn_data::NNData>(NNData{})->has_transformation());
    EXPECT_FALSE(toProto<pb::segmentation_mask::SegmentationMask>(SegmentationMask{})->has_transformation());
}

TEST(ProtoConversion, SpatialDetectionsKeepKeypointsInTheirOwnField) {
    const auto proto = toProto<pb::spatial_img_detections::SpatialImgDetections>(sampleSpatialImgDetections());
    const auto& d = proto->detections(0);
    // The inner detection message has a keypoints field too, but it stays empty: spatial keypoints
    // carry 3D coordinates and go into the field of the outer message.
    EXPECT_FALSE(d.detection().has_keypoints());
    ASSERT_TRUE(d.has_keypoints());
    EXPECT_EQ(d.keypoints().keypoints(0).spatialcoordinates().z(), 5.0f);
    // Keypoints have a unit of their own, millimeters here, independent of the unit of the whole
    // message, which is inches.
    EXPECT_EQ(d.keypoints().unit(), pb::common::MILLIMETER);
    EXPECT_EQ(d.spatialcoordinates().z(), 1500.0f);
    EXPECT_TRUE(d.boundingboxmapping().roi().normalized());
    EXPECT_EQ(d.boundingboxmapping().depththresholds().upperthreshold(), 5000u);
    EXPECT_EQ(d.boundingboxmapping().calculationalgorithm(), 1);
    EXPECT_FALSE(proto->detections(1).has_keypoints());
    // The normalized flag of a region has presence: the first detection sends true, while this one
    // sends nothing, although the mapping around it is written.
    EXPECT_FALSE(proto->detections(1).boundingboxmapping().roi().has_normalized());
    EXPECT_TRUE(proto->detections(1).has_boundingboxmapping());
    EXPECT_EQ(proto->unit(), pb::common::INCH);

    SpatialImgDetections meters;
    meters.unit = LengthUnit::METER;
    const auto bytes = meters.serializeProto();
    pb::spatial_img_detections::SpatialImgDetections parsed;
    ASSERT_TRUE(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(parsed.unit(), pb::common::METER);
    auto withoutUnit = parsed;
    // Changing the unit to INCH makes the message larger, which shows that METER took no bytes. A
    // reader still gets METER, because a missing number reads as 0.
    withoutUnit.set_unit(pb::common::INCH);
    EXPECT_GT(withoutUnit.ByteSizeLong(), parsed.ByteSizeLong());  // 0 is not written
}

TEST(ProtoConversion, PointCloudSparseFollowsHeightAndIMUAccuracyIsDropped) {
    // The sparse flag is derived from the height: it is true for height 1 and false for 0 and 2.
    for (auto [height, sparse] : {std::pair{0u, false}, {1u, true}, {2u, false}}) {
        auto cloud = samplePointCloud();
        cloud.setHeight(height);
        EXPECT_EQ(toProto<pb::point_cloud_data::PointCloudData>(cloud)->sparse(), sparse) << height;
    }
    const auto imu = toProto<pb::imu_data::IMUData>(sampleIMUData());
    ASSERT_EQ(imu->packets_size(), 2);
    // The accuracy of the rotation vector is dropped while the quaternion beside it arrives, so
    // the zero here is not caused by a missing packet.
    EXPECT_EQ(imu->packets(0).rotationvector().rotationvectoraccuracy(), 0.0f);
    EXPECT_FLOAT_EQ(imu->packets(0).rotationvector().quat().w(), 0.9f);
    EXPECT_EQ(imu->packets(0).accelerometer().report().accuracy(), pb::imu_data::HIGH);
    EXPECT_TRUE(imu->packets(0).accelerometer().report().has_tssystem());
    // Presence of the system time is kept per report: within the same packet the accelerometer has
    // one and the gyroscope does not.
    EXPECT_FALSE(imu->packets(0).gyroscope().report().has_tssystem());
    EXPECT_TRUE(imu->packets(0).magnetometer().has_vec());
}

TEST(ProtoConversion, EnumsTravelByNumber) {
    // AUTO (-1) is a ten-byte varint; a socket the schema does not name stays a number.
    auto frame = sampleImgFrame();
    auto proto = toProto<pb::img_frame::ImgFrame>(frame);
    // A message holding just this field lets its size be measured alone. Protobuf extends a
    // negative enum value to 64 bits, and at 7 bits per byte that takes ten bytes, plus one for
    // the tag.
    pb::common::Extrinsics alone;
    alone.set_tocamerasocket(proto->transformation().extrinsics().tocamerasocket());
    EXPECT_EQ(alone.tocamerasocket(), -1);
    EXPECT_EQ(alone.ByteSizeLong(), 11u);  // tag + ten bytes
    frame.transformation.extrinsics.toCameraSocket = CameraBoardSocket::CBA;
    ImgFrame back;
    back.deserializeProto(frame.serializeProto());
    EXPECT_EQ(back.transformation.extrinsics.toCameraSocket, CameraBoardSocket::CBA);

    NNData data = sampleNNData();
    // A storage order without a name must come back as the same number, not be replaced by a
    // default, and must not disturb the second tensor.
    data.tensors[0].order = static_cast<TensorInfo::StorageOrder>(0x9999);
    NNData dataBack;
    dataBack.deserializeProto(data.serializeProto());
    EXPECT_EQ(static_cast<int>(dataBack.tensors[0].order), 0x9999);
    EXPECT_EQ(dataBack.tensors[1].order, TensorInfo::StorageOrder::NHWC);
}

TEST(ProtoConversion, InvalidUtf8TextIsRepairedSoTheMessageStaysReadable) {
    // Protobuf refuses to parse a proto3 string field that is not valid UTF-8, so one bad label
    // would make the whole message unreadable. The writer puts U+FFFD, the bytes EF BF BD, in
    // place of what is invalid. The cases are spread over detections, keypoints, mask labels and
    // annotation texts, since each of these strings has to be repaired.
    auto detections = sampleImgDetections();
    detections.detections[0].labelName = std::string("per\xff") + "son\xc3";      // a stray byte and a cut sequence
    detections.detections[0].keypoints->keypoints[0].labelName = "\xed\xa0\x80";  // a surrogate
    auto mask = sampleSegmentationMask();
    mask.labels[1] = "c\x80r";
    auto annotations = sampleImgAnnotations();
    annotations.annotations[0].texts[0].text = "h\xc0\xafllo";  // an overlong form

    ImgDetections detectionsBack;
    ASSERT_NO_THROW(detectionsBack.deserializeProto(detections.serializeProto()));
    EXPECT_EQ(detectionsBack.detections[0].labelName, "per\xEF\xBF\xBDson\xEF\xBF\xBD");
    // The surrogate is replaced byte by byte: its three bytes give three replacement characters.
    // In the same way the two-byte overlong form below gives two, and the cut sequence above gives
    // one.
    EXPECT_EQ(detectionsBack.detections[0].keypoints->keypoints[0].labelName, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    SegmentationMask maskBack;
    ASSERT_NO_THROW(maskBack.deserializeProto(mask.serializeProto()));
    EXPECT_EQ(maskBack.labels[1], "c\xEF\xBF\xBDr");
    ImgAnnotations annotationsBack;
    ASSERT_NO_THROW(annotationsBack.deserializeProto(annotations.serializeProto()));
    EXPECT_EQ(annotationsBack.annotations[0].texts[0].text, "h\xEF\xBF\xBD\xEF\xBF\xBDllo");
    // Valid text of every plane is untouched.
    detections.detections[0].labelName = "Straße \xF0\x9F\x9A\x97";
    detectionsBack.deserializeProto(detections.serializeProto());
    EXPECT_EQ(detectionsBack.detections[0].labelName, "Straße \xF0\x9F\x9A\x97");
}

TEST(ProtoConversion, AnEncodingBeyondTheLimitIsRefusedNotZeroFilled) {
    const auto frame = sampleImgFrame();
    // The true size of the encoding serves as the limit: one byte less must be refused, and
    // exactly this size must pass, so the limit itself is still allowed.
    const auto size = frame.serializeProto().size();
    try {
        utility::detail::serializeProto(utility::getProtoMessage(&frame, false), size - 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Searches for the part that names the message type and leaves the rest of the text open.
        EXPECT_NE(std::string(e.what()).find("Failed to serialize protobuf message tavk.proto.img_frame.ImgFrame"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(utility::detail::serializeProto(utility::getProtoMessage(&frame, false), size).size(), size);
    // A message with no field set encodes to zero bytes. That is a valid result and must not be
    // taken for a failed serialization.
    EXPECT_TRUE(utility::serializeProto(std::make_unique<pb::img_frame::ImgFrame>()).empty());
}

}  // namespace
