// Golden wire bytes of the result messages: member counts, defaults and where each message puts
// its Buffer members.
#include <gtest/gtest.h>

#include "results/ResultsTestSupport.hpp"
#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/SpatialLocationCalculatorData.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"
#include "tavk/serialization/Wire.hpp"

using namespace results_test;
using tavk::DatatypeEnum;

namespace {

// One row of the golden table. The message is held through its base class, so a single loop can
// serialize messages of different types.
struct GoldenCase {
    const char* name;
    std::shared_ptr<tavk::ADatatype> message;
    DatatypeEnum datatype;
    Bytes bytes;
};

// Value-initializes a T and fills it from the bytes. Nothing is caught here, so a decoding error
// leaves as an exception, which errorOf() turns into its text.
template <class T>
T decodeWire(const Bytes& bytes) {
    T value{};
    tavk::utility::deserialize<tavk::SerializationType::LIBNOP_BYTES>(bytes, value);
    return value;
}

}  // namespace

TEST(ResultsWire, DefaultMessagesGoldenBytes) {
    // Small numbers take one byte, as 0x64 for 100. Larger ones get a leading marker and then
    // their bytes with the low one first: 0x81, 0xFF, 0xFF is 65535.
    const Bytes thresholdsDefault{0x64, 0x81, 0xFF, 0xFF};  // 100, 65535
    // The next three records make up the whole FeatureTrackerConfig: its row below has a member
    // count of 3 and no Buffer members. Each record opens with 0xB9 and its own count.
    const Bytes cornerDetector = cat({{0xB9, 0x07, 0x00, 0x04, 0x85, 0x40, 0x01, 0x00, 0xB9, 0x05},
                                      f32(0),
                                      f32(0),
                                      f32(0),
                                      f32(0.9f),
                                      f32(1.1f),
                                      {0x01, 0x01}});
    const Bytes motionEstimator = cat({{0xB9, 0x03, 0x01, 0x00, 0xB9, 0x05, 0x00, 0x05, 0x05}, f32(0.01f), {0x09}});
    const Bytes featureMaintainer = cat({{0xB9, 0x04, 0x01}, f32(50), f32(50000), f32(200000)});
    // The byte after 0xB9 counts the members and includes the inherited ones. For ImgDetections
    // that is the four of DEFAULT_BUFFER plus the four that follow (0xBA 0x00 for an empty list,
    // 0xBE for an empty optional, then two zeros), hence 0x08. SpatialImgDetections adds its unit,
    // 0x02, and so has 0x09. Adding or moving a serialized member changes the bytes expected here.
    const std::vector<GoldenCase> cases{
        {"ImgDetections", std::make_shared<tavk::ImgDetections>(), DatatypeEnum::ImgDetections,
         cat({{0xB9, 0x08}, DEFAULT_BUFFER, {0xBA, 0x00, 0xBE, 0x00, 0x00}})},
        {"SpatialImgDetections", std::make_shared<tavk::SpatialImgDetections>(), DatatypeEnum::SpatialImgDetections,
         cat({{0xB9, 0x09}, DEFAULT_BUFFER, {0xBA, 0x00, 0xBE, 0x00, 0x00, 0x02}})},
        {"SpatialLocationCalculatorConfig", std::make_shared<tavk::SpatialLocationCalculatorConfig>(),
         DatatypeEnum::SpatialLocationCalculatorConfig,
         cat({{0xB9, 0x0E},
              DEFAULT_BUFFER,
              {0xFF},
              thresholdsDefault,
              {0x04, 0x0A, 0x01, 0x01, 0x01},
              f32(1.0f),
              {0xBA, 0x00}})},
        {"SpatialLocationCalculatorData", std::make_shared<tavk::SpatialLocationCalculatorData>(),
         DatatypeEnum::SpatialLocationCalculatorData, cat({{0xB9, 0x05}, DEFAULT_BUFFER, {0xBA, 0x00}})},
        {"AprilTags", std::make_shared<tavk::AprilTags>(), DatatypeEnum::AprilTags,
         cat({{0xB9, 0x06}, DEFAULT_BUFFER, {0xBE, 0xBA, 0x00}})},
        {"AprilTagConfig", std::make_shared<tavk::AprilTagConfig>(), DatatypeEnum::AprilTagConfig,
         cat({{0xB9, 0x0B},
              DEFAULT_BUFFER,
              {0x00, 0x04},
              f32(0),
              {0x01},
              f32(0.25f),
              {0x01, 0xB9, 0x06, 0x05, 0x0A},
              f32(10),
              f32(10),
              {0x05, 0x00}})},
        // Tracklets: tracklets, transformation, then ts, tsDevice, tsSystem and sequenceNum last.
        {"Tracklets", std::make_shared<tavk::Tracklets>(), DatatypeEnum::Tracklets,
         cat({{0xB9, 0x07, 0xBA, 0x00, 0xBE}, ZERO_TS, ZERO_TS, {0xBE, 0x00, 0x02}})},
        {"ObjectTrackerConfig", std::make_shared<tavk::ObjectTrackerConfig>(), DatatypeEnum::ObjectTrackerConfig,
         cat({{0xB9, 0x05}, DEFAULT_BUFFER, {0xBC, 0x00}})},
        // IMUData: timestamps first, sequence number fourth.
        {"IMUData", std::make_shared<tavk::IMUData>(), DatatypeEnum::IMUData,
         cat({{0xB9, 0x05}, ZERO_TS, ZERO_TS, {0xBE, 0x00, 0xBA, 0x00}})},
        // TrackedFeatures: its list first, then the Buffer members.
        {"TrackedFeatures", std::make_shared<tavk::TrackedFeatures>(), DatatypeEnum::TrackedFeatures,
         cat({{0xB9, 0x05, 0xBA, 0x00}, DEFAULT_BUFFER})},
        {"FeatureTrackerConfig", std::make_shared<tavk::FeatureTrackerConfig>(), DatatypeEnum::FeatureTrackerConfig,
         cat({{0xB9, 0x03}, cornerDetector, motionEstimator, featureMaintainer})},
        // SegmentationMask: timestamps, then the sequence number.
        {"SegmentationMask", std::make_shared<tavk::SegmentationMask>(), DatatypeEnum::SegmentationMask,
         cat({{0xB9, 0x08}, ZERO_TS, ZERO_TS, {0xBE, 0x00, 0xBE, 0x00, 0x00, 0xBA, 0x00}})},
        {"Classifications", std::make_shared<tavk::beta::Classifications>(), DatatypeEnum::Classifications,
         cat({{0xB9, 0x07}, DEFAULT_BUFFER, {0xBE, 0xBA, 0x00, 0xBA, 0x00}})},
        {"Keypoints", std::make_shared<tavk::beta::Keypoints>(), DatatypeEnum::Keypoints,
         cat({{0xB9, 0x06}, DEFAULT_BUFFER, {0xBE, 0xB9, 0x02, 0xBA, 0x00, 0xBA, 0x00}})},
        {"Clusters", std::make_shared<tavk::beta::Clusters>(), DatatypeEnum::Clusters,
         cat({{0xB9, 0x06}, DEFAULT_BUFFER, {0xBE, 0xBA, 0x00}})},
        {"Map2D", std::make_shared<tavk::beta::Map2D>(), DatatypeEnum::Map2D,
         cat({{0xB9, 0x07}, DEFAULT_BUFFER, {0xBE, 0x00, 0x00}})},
        {"Lines", std::make_shared<tavk::beta::Lines>(), DatatypeEnum::Lines,
         cat({{0xB9, 0x06}, DEFAULT_BUFFER, {0xBE, 0xBA, 0x00}})},
        {"Predictions", std::make_shared<tavk::beta::Predictions>(), DatatypeEnum::Predictions,
         cat({{0xB9, 0x06}, DEFAULT_BUFFER, {0xBE, 0xBA, 0x00}})},
    };
    for (const auto& c : cases) {
        DatatypeEnum type{};
        // metadataOf() also fills type, which the next check reads, so this call has to come
        // first. The datatype is compared twice because serialize() and getDatatype() report it
        // separately.
        EXPECT_EQ(metadataOf(*c.message, &type), c.bytes) << c.name;
        EXPECT_EQ(type, c.datatype) << c.name;
        EXPECT_EQ(c.message->getDatatype(), c.datatype) << c.name;
    }
}

TEST(ResultsWire, BufferMembersStandWhereEachListPutsThem) {
    // A distinctive sequence number (0x2A) must appear at the position of each member list.
    tavk::Tracklets tracklets;
    // With the default 0 a sequence number looks like the other zero members, and two swapped ones
    // would give the same bytes. 42 still fits in one byte, so just that byte differs from the
    // default row.
    tracklets.sequenceNum = 42;
    EXPECT_EQ(metadataOf(tracklets), cat({{0xB9, 0x07, 0xBA, 0x00, 0xBE}, ZERO_TS, ZERO_TS, {0xBE, 0x2A, 0x02}}));
    tavk::IMUData imu;
    imu.sequenceNum = 42;
    EXPECT_EQ(metadataOf(imu), cat({{0xB9, 0x05}, ZERO_TS, ZERO_TS, {0xBE, 0x2A, 0xBA, 0x00}}));
    tavk::TrackedFeatures features;
    features.sequenceNum = 42;
    EXPECT_EQ(metadataOf(features), cat({{0xB9, 0x05, 0xBA, 0x00, 0x2A}, ZERO_TS, ZERO_TS, {0xBE}}));
    tavk::SegmentationMask mask;
    mask.sequenceNum = 42;
    EXPECT_EQ(metadataOf(mask), cat({{0xB9, 0x08}, ZERO_TS, ZERO_TS, {0xBE, 0x2A, 0xBE, 0x00, 0x00, 0xBA, 0x00}}));
}

TEST(ResultsWire, DetectionWithKeypointsAndEdges) {
    tavk::ImgDetection detection;
    detection.label = 1;
    detection.labelName = "a";
    detection.confidence = 0.5f;
    // One edge joins keypoints 0 and 1. On the wire it is a binary block of 8 bytes, two 4-byte
    // numbers with the low byte first: four zeros, then 0x01 and three zeros.
    detection.keypoints = tavk::KeypointsList({tavk::Keypoint{}, tavk::Keypoint{}}, {{0, 1}});
    const Bytes keypoint = cat({{0xB9, 0x04, 0xB9, 0x03}, f32(0), f32(0), f32(0), f32(-1.0f), {0x00, 0xBD, 0x00}});
    // The nine members are label, name, confidence, four floats, the unset bounding box as 0xBE,
    // and the keypoints. A set optional gets no marker of its own: the keypoints begin directly
    // with their two-member record of points and edges.
    const Bytes expected = cat({{0xB9, 0x09, 0x01, 0xBD, 0x01, 'a'},
                                f32(0.5f),
                                f32(0),
                                f32(0),
                                f32(0),
                                f32(0),
                                {0xBE, 0xB9, 0x02, 0xBA, 0x02},
                                keypoint,
                                keypoint,
                                {0xBA, 0x01, 0xBC, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}});
    EXPECT_EQ(tavk::utility::serializeToWire(detection), expected);

    const auto back = decodeWire<tavk::ImgDetection>(expected);
    EXPECT_EQ(back.labelName, "a");
    EXPECT_FALSE(back.boundingBox.has_value());
    ASSERT_TRUE(back.keypoints.has_value());
    EXPECT_EQ(back.keypoints->edges, (std::vector<tavk::KeypointEdge>{{0, 1}}));
}

TEST(ResultsWire, SpatialRecordsGoldenBytes) {
    // SpatialKeypointsList: keypoints, edges, unit; the detection adds position and its ROI record.
    tavk::SpatialImgDetection detection;
    // The lists are empty but the optional is set, so a three-member record is written instead of
    // 0xBE. METER goes out as 0x00, unlike the default unit of SpatialImgDetections, which is
    // 0x02.
    detection.keypoints = tavk::SpatialKeypointsList({}, {}, tavk::LengthUnit::METER);
    detection.spatialCoordinates = {1, 2, 3};
    const Bytes roi = cat({{0xB9, 0x06}, f32(0), f32(0), f32(0), f32(0), {0x00, 0x00}});
    // The same default record stands in both the detection and SpatialLocations, so it is built
    // once. It nests the ROI, a two-member record with the thresholds 100 and 65535, and two
    // one-byte members.
    const Bytes mapping = cat({{0xB9, 0x04}, roi, {0xB9, 0x02, 0x64, 0x81, 0xFF, 0xFF, 0x04, 0xFF}});
    const Bytes expected = cat({{0xB9, 0x0B, 0x00, 0xBD, 0x00},
                                f32(0),
                                f32(0),
                                f32(0),
                                f32(0),
                                f32(0),
                                {0xBE, 0xB9, 0x03, 0xBA, 0x00, 0xBA, 0x00, 0x00, 0xB9, 0x03},
                                f32(1),
                                f32(2),
                                f32(3),
                                mapping});
    EXPECT_EQ(tavk::utility::serializeToWire(detection), expected);

    tavk::SpatialLocations location;
    // Distinct non-zero values show where each of these two fields is written: 300 is 0x012C and
    // becomes 0x81, 0x2C, 0x01, while 7 takes a single byte.
    location.depthMin = 300;
    location.depthAveragePixelCount = 7;
    const Bytes locationBytes = cat({{0xB9, 0x08},
                                     mapping,
                                     f32(0),
                                     f32(0),
                                     f32(0),
                                     {0x81, 0x2C, 0x01, 0x00, 0x07, 0xB9, 0x03},
                                     f32(0),
                                     f32(0),
                                     f32(0)});
    EXPECT_EQ(tavk::utility::serializeToWire(location), locationBytes);
}

TEST(ResultsWire, ReportsPutTheirOwnMembersFirst) {
    // The count of 10 is made of five floats, the sequence, the accuracy (HIGH is 3), two
    // timestamps and an empty optional.
    tavk::IMUReportRotationVectorWAcc rotation;
    rotation.rotationVectorAccuracy = 2.0f;
    rotation.sequence = 5;
    rotation.accuracy = tavk::IMUReport::Accuracy::HIGH;
    const Bytes expected =
        cat({{0xB9, 0x0A}, f32(0), f32(0), f32(0), f32(0), f32(2.0f), {0x05, 0x03}, ZERO_TS, ZERO_TS, {0xBE}});
    EXPECT_EQ(tavk::utility::serializeToWire(rotation), expected);
    const auto back = decodeWire<tavk::IMUReportRotationVectorWAcc>(expected);
    EXPECT_EQ(back.rotationVectorAccuracy, 2.0f);
    EXPECT_EQ(back.sequence, 5);
    EXPECT_EQ(back.accuracy, tavk::IMUReport::Accuracy::HIGH);

    // An accuracy above HIGH travels unchanged.
    auto bytes = expected;
    // Nine bytes follow the accuracy: two timestamps of 4 bytes each and the closing 0xBE. That
    // puts the accuracy byte at size - 10.
    bytes[bytes.size() - 10] = 0x07;
    EXPECT_EQ(static_cast<int>(decodeWire<tavk::IMUReportRotationVectorWAcc>(bytes).accuracy), 7);

    tavk::IMUReportAccelerometer accel;
    accel.x = 1.0f;
    EXPECT_EQ(tavk::utility::serializeToWire(accel),
              cat({{0xB9, 0x08}, f32(1), f32(0), f32(0), {0x00, 0x00}, ZERO_TS, ZERO_TS, {0xBE}}));
}

TEST(ResultsWire, TrackedFeatureDescriptorIsA32ByteBinaryBlock) {
    tavk::TrackedFeature feature;
    feature.descriptor[0] = 0xAA;
    feature.descriptor[31] = 0x55;
    const auto bytes = tavk::utility::serializeToWire(feature);
    // The descriptor is the last member: a marker byte, a length byte and 32 data bytes, 34 in
    // all. Descriptor index i therefore lies at tail index i + 2, and index 31 at 33.
    const Bytes tail(bytes.end() - 34, bytes.end());
    Bytes expectedTail(34, 0);
    expectedTail[0] = 0xBC;
    expectedTail[1] = 32;
    expectedTail[2] = 0xAA;
    expectedTail[33] = 0x55;
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(decodeWire<tavk::TrackedFeature>(bytes).descriptor, feature.descriptor);

    // A descriptor of 31 bytes is refused.
    Bytes shorter(bytes.begin(), bytes.end() - 34);
    // The block is rebuilt with a length byte of 31 and exactly 31 data bytes. The input is
    // complete in itself, so the error comes from the length and not from running out of bytes.
    shorter.push_back(0xBC);
    shorter.push_back(31);
    shorter.insert(shorter.end(), 31, 0);
    EXPECT_EQ(errorOf([&] { decodeWire<tavk::TrackedFeature>(shorter); }), "Invalid Container Length");
}

TEST(ResultsWire, WrongMemberCountIsRejected) {
    auto bytes = metadataOf(tavk::SpatialImgDetections());
    // The count drops from 9 to 8 and the last byte goes with it, so count and content agree with
    // each other and the input fails on the type's own expectation of nine members.
    bytes[1] = 0x08;
    bytes.pop_back();  // drop the unit: an 8-member structure
    EXPECT_EQ(errorOf([&] { decodeWire<tavk::SpatialImgDetections>(bytes); }), "Invalid Member Count");

    auto config = metadataOf(tavk::SpatialLocationCalculatorConfig());
    // Index 17 follows from the layout: 2 bytes of header, 10 of DEFAULT_BUFFER, one 0xFF and 4 of
    // thresholds fill indexes 0 to 16. A member inserted earlier moves it.
    config[17] = 0x05;  // globalCalculationAlgorithm beyond MEDIAN is read without complaint
    EXPECT_EQ(static_cast<std::uint32_t>(
                  decodeWire<tavk::SpatialLocationCalculatorConfig>(config).globalCalculationAlgorithm),
              5u);
}
