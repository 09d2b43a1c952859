// Protobuf → message: defaults of absent fields, replaced lists and the checks that can fail.
#include <gtest/gtest.h>

#include "ImageAnnotations.pb.h"
#include "ImgDetections.pb.h"
#include "ImgFrame.pb.h"
#include "RGBDData.pb.h"
#include "SegmentationMask.pb.h"
#include "SpatialImgDetections.pb.h"
#include "proto/ProtoConversions.hpp"
#include "proto/ProtoSamples.hpp"
#include "support/ErrorText.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
namespace pb = tavk::proto;

using testsupport::errorOf;

// The refused message is compared through its serialized metadata before and after, so a setter
// that wrote even one metadata field ahead of its kind check would fail here. The cast has to come
// first, because callers rely on a refusal leaving the target unchanged.
TEST(ProtoToMessage, AnotherKindIsRefusedAndLeavesTheMessageAlone) {
    auto data = sampleNNData();
    const auto before = StreamMessageParser::serializeMetadata(data);
    pb::img_frame::ImgFrame frame;
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(data, &frame, false); }),
              "Failed to cast protobuf message to NNData");
    EXPECT_EQ(StreamMessageParser::serializeMetadata(data), before);
    ImgAnnotations annotations;
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(annotations, &frame, false); }),
              "Failed to cast protobuf message to ImgAnnotations");
}

// Each row fills ts only when present is set, then reads three timestamps at once: ts from the
// row, tsDevice as absent and so zero, and tsSystem as absent and so empty. An absent ts gives {0,
// 0}, not the value the frame held before.
TEST(ProtoToMessage, TimeStamps) {
    struct Case {
        bool present;
        std::int64_t sec, nsec;
        Timestamp expected;
    };
    // The second row has more than one second of nanoseconds: 1'500'000'000 is 1 s plus
    // 500'000'000 ns, so 1 s becomes 2 s and the remainder stays. The last row keeps a negative
    // second count as it is.
    const Case cases[] = {
        {false, 0, 0, {0, 0}},
        {true, 1, 1'500'000'000, {2, 500'000'000}},  // carried over into seconds
        {true, 5, 42, {5, 42}},
        {true, -1, 0, {-1, 0}},
    };
    for (const auto& c : cases) {
        pb::img_frame::ImgFrame proto;
        if (c.present) {
            proto.mutable_ts()->set_sec(c.sec);
            proto.mutable_ts()->set_nsec(c.nsec);
        }
        // Starting from a filled sample, not a default frame, makes the zero and empty
        // expectations meaningful: they hold only if the setter overwrites what was there.
        ImgFrame frame = sampleImgFrame();
        utility::setProtoMessage(frame, &proto, false);
        EXPECT_EQ(frame.ts, c.expected) << c.sec << " " << c.nsec;
        EXPECT_EQ(frame.tsDevice, (Timestamp{0, 0}));
        EXPECT_FALSE(frame.tsSystem.has_value());  // absent: a system time the frame had is removed
    }
    pb::img_frame::ImgFrame withSystem;
    withSystem.mutable_tssystem()->set_sec(1);
    withSystem.mutable_tssystem()->set_nsec(123);
    ImgFrame frame;
    utility::setProtoMessage(frame, &withSystem, false);
    EXPECT_EQ(frame.tsSystem, (Timestamp{1, 123}));  // nanoseconds kept on this platform
}

TEST(ProtoToMessage, PayloadRule) {
    const auto sample = sampleImgFrame();
    const auto proto = utility::getProtoMessage(&sample, false);
    // The result of getProtoMessage is held by its base type. The reference cast throws
    // std::bad_cast on a wrong kind, and auto then copies the message, so typed can be edited
    // without touching proto. It was built with metadataOnly false and therefore still carries the
    // sample's pixels.
    auto typed = dynamic_cast<pb::img_frame::ImgFrame&>(*proto);
    typed.set_sequencenum(77);
    ImgFrame frame;
    // These 40 bytes differ in length from the sample's pixels, so the comparison below would
    // notice if the metadata-only call copied the payload.
    frame.setData(pattern(5, 40));
    utility::setProtoMessage(frame, &typed, true);  // metadata only: the old pixels stay
    EXPECT_EQ(frame.sequenceNum, 77);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.getData().begin(), frame.getData().end()), pattern(5, 40));
    // With metadataOnly false the payload is always taken from the message, so an absent data
    // field empties the frame instead of leaving the old pixels.
    typed.clear_data();
    utility::setProtoMessage(frame, &typed, false);
    EXPECT_TRUE(frame.getData().empty());
}

TEST(ProtoToMessage, MaskSizesAreChecked) {
    pb::img_detections::ImgDetections proto;
    proto.set_maskdata(std::string(12, '\1'));
    proto.set_segmentationmaskwidth(4);
    proto.set_segmentationmaskheight(3);
    ImgDetections detections;
    utility::setProtoMessage(detections, &proto, false);
    EXPECT_EQ(detections.getMaskData()->size(), 12u);
    // 4 * 3 matched the 12 bytes above; 4 * 2 = 8 does not. The mask bytes themselves are
    // unchanged, so only the stated size causes the refusal.
    proto.set_segmentationmaskheight(2);
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(detections, &proto, false); }),
              "SegmentationMask: data size does not match width*height");
    // A product that wraps around 64 bits to the byte count is refused too.
    proto.set_segmentationmaskheight((std::int64_t{1} << 62) + 3);
    // The width is still 4, and 4 * (2^62 + 3) = 2^64 + 12, which is 12 in 64-bit arithmetic and
    // equals the byte count. A check that merely multiplies and compares would accept it.
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(detections, &proto, false); }),
              "SegmentationMask: data size does not match width*height");

    pb::segmentation_mask::SegmentationMask mask;
    mask.set_width(-1);
    mask.set_height(1);
    mask.set_data("abc");
    SegmentationMask m;
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(m, &mask, false); }),
              "SegmentationMask: data size does not match width*height");
    // Now 3 * 1 matches the three bytes, and the same target that refused the width of -1 accepts
    // the message.
    mask.set_width(3);
    utility::setProtoMessage(m, &mask, false);
    EXPECT_EQ(m.getMaskData(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(ProtoToMessage, ColourChecks) {
    struct Case {
        float r;
        bool accepted;
    };
    // The upper bound has a small tolerance: 1.0000005 lies just above 1 and passes, as rounding
    // can produce it, while 1.01 is refused. Zero is inside the range and -0.5 is not.
    for (const auto& c : {Case{1.0000005f, true}, Case{0.0f, true}, Case{1.01f, false}, Case{-0.5f, false}}) {
        pb::image_annotations::ImageAnnotations proto;
        proto.add_annotations()->add_circles()->mutable_fillcolor()->set_r(c.r);
        ImgAnnotations annotations;
        const auto error = errorOf([&] { utility::setProtoMessage(annotations, &proto, false); });
        EXPECT_EQ(error, c.accepted ? "no error" : "Color values should be in range [0.0, 1.0]") << c.r;
    }
    pb::image_annotations::ImageAnnotations absent;
    absent.add_annotations()->add_texts()->set_text("t");
    ImgAnnotations annotations;
    utility::setProtoMessage(annotations, &absent, false);
    const auto& text = annotations.annotations.at(0).texts.at(0);
    // An absent text colour reads as zero in alpha, so it is fully transparent rather than some
    // opaque default. The absent position likewise records that no normalization flag was given.
    EXPECT_EQ(text.textColor.a, 0.0f);
    EXPECT_FALSE(text.position.hasNormalized);
}

TEST(ProtoToMessage, KeypointEdgesAndMixedNormalization) {
    struct Case {
        std::uint32_t src, dst;
        const char* error;
    };
    // Three keypoints are added below, so valid indices are 0 to 2. The edge 2-2 is in range and
    // can only fail as a self-loop, 0-5 can only fail on range, and 0-2 uses the highest valid
    // index.
    for (const auto& c : {Case{2, 2, "Self-loop edges are not allowed."}, Case{0, 5, "Edge index out of range."},
                          Case{0, 2, "no error"}}) {
        pb::img_detections::ImgDetections proto;
        auto* keypoints = proto.add_detections()->mutable_keypoints();
        for (int i = 0; i < 3; ++i) keypoints->add_keypoints();
        auto* edge = keypoints->add_edges();
        edge->set_src(c.src);
        edge->set_dst(c.dst);
        ImgDetections detections;
        EXPECT_EQ(errorOf([&] { utility::setProtoMessage(detections, &proto, false); }), c.error);
    }
    pb::img_detections::ImgDetections mixed;
    auto* box = mixed.add_detections()->mutable_boundingbox();
    box->mutable_center()->set_normalized(true);
    box->mutable_size()->set_normalized(false);
    ImgDetections detections;
    EXPECT_EQ(errorOf([&] { utility::setProtoMessage(detections, &mixed, false); }),
              "Cannot create RotatedRect with mixed normalization");
}

TEST(ProtoToMessage, NormalizationFlagsHaveThreeStates) {
    for (int state : {-1, 0, 1}) {  // absent, false, true
        pb::spatial_img_detections::SpatialImgDetections proto;
        auto* roi = proto.add_detections()->mutable_boundingboxmapping()->mutable_roi();
        if (state >= 0) roi->set_normalized(state == 1);
        SpatialImgDetections detections;
        utility::setProtoMessage(detections, &proto, false);
        const auto& r = detections.detections.at(0).boundingBoxMapping.roi;
        // Absent and false both give normalized == false; hasNormalized is what tells them apart,
        // so code that writes the message again must look at it first.
        EXPECT_EQ(r.hasNormalized, state >= 0) << state;
        EXPECT_EQ(r.normalized, state == 1) << state;
        // And back: absent stays absent, false stays present.
        SpatialImgDetections again;
        again.deserializeProto(detections.serializeProto());
        EXPECT_EQ(again.detections.at(0).boundingBoxMapping.roi.hasNormalized, state >= 0);
    }
}

TEST(ProtoToMessage, SpatialDetectionDefaults) {
    pb::spatial_img_detections::SpatialImgDetections proto;
    proto.add_detections();                                // no mapping at all
    proto.add_detections()->mutable_boundingboxmapping();  // mapping without thresholds
    SpatialImgDetections detections;
    detections.unit = LengthUnit::FOOT;
    utility::setProtoMessage(detections, &proto, false);
    // Without a mapping message the struct keeps its own defaults, such as 100 to 65535 for the
    // thresholds. Once a mapping is present, even an empty one, its unset fields are read as
    // protobuf zeros, which gives 0 and 0 and AVERAGE for the second detection.
    const auto& noMapping = detections.detections.at(0).boundingBoxMapping;
    EXPECT_EQ(noMapping.depthThresholds.lowerThreshold, 100u);
    EXPECT_EQ(noMapping.depthThresholds.upperThreshold, 65535u);
    EXPECT_EQ(noMapping.calculationAlgorithm, SpatialLocationCalculatorAlgorithm::MEDIAN);
    EXPECT_EQ(noMapping.stepSize, -1);
    const auto& noThresholds = detections.detections.at(1).boundingBoxMapping;
    EXPECT_EQ(noThresholds.depthThresholds.lowerThreshold, 0u);
    EXPECT_EQ(noThresholds.depthThresholds.upperThreshold, 0u);
    EXPECT_EQ(noThresholds.calculationAlgorithm, SpatialLocationCalculatorAlgorithm::AVERAGE);
    EXPECT_FALSE(detections.detections.at(0).keypoints.has_value());
    // The FOOT set before the call does not survive: an absent unit is read as METER.
    EXPECT_EQ(detections.unit, LengthUnit::METER);
}

// Filled samples are read from empty messages here, so anything left over from the sample shows as
// a failure. Optional parts are dropped, while the transformation of ImgFrame is the exception
// checked last.
TEST(ProtoToMessage, ListsAndOptionalPartsAreReplaced) {
    auto detections = sampleImgDetections();
    pb::img_detections::ImgDetections empty;
    utility::setProtoMessage(detections, &empty, false);
    EXPECT_TRUE(detections.detections.empty());
    EXPECT_FALSE(detections.transformation.has_value());
    EXPECT_TRUE(detections.getData().empty());

    auto rgbd = sampleRGBD();
    pb::rgbd_data::RGBDData noFrames;
    utility::setProtoMessage(rgbd, &noFrames, false);
    EXPECT_FALSE(rgbd.getRGBFrame().has_value());
    EXPECT_FALSE(rgbd.getDepthFrame().has_value());

    // ImgFrame keeps its transformation when the field is absent.
    auto frame = sampleImgFrame();
    // Taken by value before the call, so the comparison is with the old state and not with the
    // frame's own member.
    const auto transformation = frame.transformation;
    pb::img_frame::ImgFrame noTransformation;
    utility::setProtoMessage(frame, &noTransformation, false);
    EXPECT_TRUE(frame.transformation.isEqualTransformation(transformation));
    EXPECT_EQ(frame.transformation.getSourceSize(), transformation.getSourceSize());
}

}  // namespace
