// Wire golden bytes and the JSON / MessagePack forms of the image messages and transformations.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "support/WireBytes.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/Wire.hpp"

using nlohmann::json;
using tavk::SerializationType;
using wirebytes::Bytes;

namespace {

using wirebytes::array;
using wirebytes::cat;
using wirebytes::f32;
using wirebytes::NIL;
using wirebytes::structure;

// One byte below 0x80 is the integer itself, so this serves for the number 0, an enum of value 0
// and false alike.
const Bytes ZERO{0x00};
// Structure marker, member count 2, then the two numbers of the timestamp; {5, 7} would end in
// 0x05, 0x07.
const Bytes TS_ZERO{0xB9, 0x02, 0x00, 0x00};

// The outer array and its rows each have their own marker and count. With 2 bytes per array header
// and 5 per float, a matrix takes 2 + 3 * (2 + 15) = 53 bytes.
Bytes matrix3(const std::array<std::array<float, 3>, 3>& m) {
    Bytes out = array(3);
    for (const auto& row : m) out = cat({out, array(3), f32(row[0]), f32(row[1]), f32(row[2])});
    return out;
}

const std::array<std::array<float, 3>, 3> IDENTITY{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The six members in wire order: rotation, two points, socket, length unit, device id. The size is
// 2 + 2 + 17 + 17 + 1 + 1 + 2 = 42 bytes, which the tests on malformed input use to find the first
// matrix.
Bytes defaultExtrinsics() {
    const Bytes point = cat({structure(3), f32(0), f32(0), f32(0)});
    // rotation: empty array; socket AUTO (-1) and CENTIMETER (1) as fixints; empty device id.
    return cat({structure(6), array(0), point, point, {0xFF}, {0x01}, {0xBD, 0x00}});
}

// Wire order: extrinsics, the four matrices, distortion model, coefficients, source width and
// height, current width and height, source crops. Most of the zeros look the same here, so
// SetMembersGoldenBytes repeats the layout with values that tell the members apart.
Bytes defaultTransformation() {
    return cat({structure(12), defaultExtrinsics(), matrix3(IDENTITY), matrix3(IDENTITY), matrix3(IDENTITY),
                matrix3(IDENTITY), ZERO, array(0), ZERO, ZERO, ZERO, ZERO, array(0)});
}

// The type comes first and defaults to 33; the other seven members default to 0.
Bytes defaultSpecs() {
    return cat({structure(8), {33}, ZERO, ZERO, ZERO, ZERO, ZERO, ZERO, ZERO});
}

// Three members do not default to zero: the sensor mode is -1 (0xFF as a one-byte integer), fps is
// -1.0f, and the sensor temperature is an empty optional, written as NIL.
Bytes defaultCameraSettings() {
    return cat({structure(9), ZERO, ZERO, ZERO, ZERO, f32(0.0f), ZERO, {0xFF}, f32(-1.0f), NIL});
}

// Both outputs start with wrong values on purpose. The stray 0x42 would show in the golden bytes
// if serialize appended instead of replacing the content, and ADatatype would remain if the
// datatype were not set.
template <class T>
Bytes metadataOf(const T& message, tavk::DatatypeEnum expected) {
    Bytes bytes{0x42};
    tavk::DatatypeEnum datatype = tavk::DatatypeEnum::ADatatype;
    message.serialize(bytes, datatype);
    EXPECT_EQ(datatype, expected);
    return bytes;
}

template <class T>
T fromWire(const Bytes& bytes) {
    T value;
    tavk::utility::deserialize<SerializationType::LIBNOP_BYTES>(bytes, value);
    return value;
}

// Gives the reader's error text for malformed bytes; the partly read value is dropped.
template <class T>
std::string wireError(const Bytes& bytes) {
    T value;
    try {
        tavk::utility::deserialize<SerializationType::LIBNOP_BYTES>(bytes, value);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Collects the names of the top level and does not look into nested objects. As whole sets are
// compared, an extra key fails a test just as a missing one does.
std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (const auto& item : j.items()) keys.insert(item.key());
    return keys;
}

// A transformation with every member away from its default.
tavk::ImgTransformation fullTransformation() {
    tavk::ImgTransformation t(1920, 1080, {{{800, 0, 960}, {0, 810, 540}, {0, 0, 1}}}, tavk::CameraModel::Fisheye,
                              {0.1f, -0.02f, 0.003f, 0.0004f});
    // The rotation is a quarter turn about z, so its rows differ from the identity while it stays
    // a proper rotation.
    t.extrinsics = tavk::Extrinsics({{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {1.5f, -2.0f, 3.25f},
                                    tavk::CameraBoardSocket::CAM_B, tavk::LengthUnit::MILLIMETER);
    t.extrinsics.specTranslation = {1, 2, 3};
    t.extrinsics.toDeviceId = "1844301011B546F500";
    // The crop makes the size 640 x 480 and the scale halves it to 320 x 240. The rotation leaves
    // the size as it is. fullFrame sets the same 320 x 240, and the reader test checks it, so
    // change these numbers together.
    t.addCrop(100, 50, 640, 480).addScale(0.5f, 0.5f).addRotation(30.0f, tavk::Point2f(0.5f, 0.5f, true));
    return t;
}

tavk::ImgFrame fullFrame() {
    tavk::ImgFrame frame(std::size_t{12});
    frame.setSequenceNum(77);
    frame.ts = {12, 345};
    frame.tsDevice = {6, 789};
    frame.tsSystem = tavk::Timestamp{1700000000, 5};
    frame.setType(tavk::ImgFrame::Type::NV12).setSize(320, 240).setStride(320);
    // 320 * 240 = 76800, the first byte after the luma plane when the stride equals the width.
    frame.fb.p2Offset = 76800;
    // The stride is 1920 pixels * 2 bytes = 3840.
    frame.sourceFb = {tavk::ImgFrame::Type::RAW10, 1920, 1080, 3840, 2, 0, 0, 0};
    frame.cam = {10001, 400, 120, 5600, 0.25f, tavk::ImgFrame::Fsync::OUTPUT, 3, 29.97f, 41.5f};
    frame.setCategory(4).setInstanceNum(2).setTransformation(fullTransformation());
    return frame;
}

tavk::EncodedFrame fullEncodedFrame() {
    tavk::EncodedFrame frame;
    frame.cam.exposureTimeUs = 5000;
    // Setting this optional, like tsSystem below, takes the path for a present value; a default
    // EncodedFrame covers the empty one.
    frame.cam.sensorTemperatureC = -3.5f;
    frame.setInstanceNum(1).setSize(1280, 720).setQuality(90).setBitrate(4000000);
    frame.setProfile(tavk::EncodedFrame::Profile::HEVC)
        .setLossless(true)
        .setFrameType(tavk::EncodedFrame::FrameType::B);
    frame.frameOffset = 16;
    frame.frameSize = 300000;
    frame.setTransformation(fullTransformation());
    frame.setSequenceNum(9);
    frame.ts = {1, 2};
    frame.tsDevice = {3, 4};
    frame.tsSystem = tavk::Timestamp{5, 6};
    return frame;
}

tavk::ImgAnnotations fullAnnotations() {
    tavk::ImgAnnotations message;
    tavk::ImgAnnotation group;
    tavk::CircleAnnotation circle;
    circle.position = tavk::Point2f(0.5f, 0.25f, true);
    circle.diameter = 10;
    circle.thickness = 2;
    circle.fillColor = tavk::Color(1, 0, 0, 0.5f);
    circle.outlineColor = tavk::Color(0, 1, 0, 1);
    tavk::PointsAnnotation points;
    points.type = tavk::PointsAnnotationType::LINE_STRIP;
    points.points = {tavk::Point2f(1, 2), tavk::Point2f(3, 4)};
    points.outlineColors = {tavk::Color(0, 0, 1, 1), tavk::Color(1, 1, 1, 1)};
    points.thickness = 3;
    tavk::TextAnnotation text;
    text.position = tavk::Point2f(5, 6);
    text.text = "person 0.93";
    text.fontSize = 20;
    text.backgroundColor = tavk::Color(0, 0, 0, 0.75f);
    group.circles = {circle};
    group.points = {points};
    group.texts = {text};
    // The second group is empty, so empty lists are written and read next to filled ones.
    message.annotations = {group, tavk::ImgAnnotation{}};
    message.transformation = fullTransformation();
    message.setSequenceNum(5);
    message.tsSystem = tavk::Timestamp{8, 9};
    return message;
}

// wire(read(wire(x))) == wire(x), json(read(json(x))) == json(x), and the same through
// MessagePack, each read into a default-constructed object.
template <class T>
void expectRoundTrips(const T& original) {
    // Serialized forms are compared rather than objects, so the check needs no operator== from T.
    // A member left out of both writer and reader would not be noticed here; the golden bytes and
    // key sets cover that.
    const Bytes wire = tavk::utility::serializeToWire(original);
    EXPECT_EQ(tavk::utility::serializeToWire(fromWire<T>(wire)), wire);

    const json j = original;
    T fromJson;
    j.get_to(fromJson);
    EXPECT_EQ(json(fromJson), j);
    // Comparing wire bytes after a trip through JSON shows that JSON keeps everything the wire
    // form carries, including the exact float values.
    EXPECT_EQ(tavk::utility::serializeToWire(fromJson), wire);

    T fromPack;
    tavk::utility::serialization::fromMsgpack(tavk::utility::serialization::toMsgpack(original), fromPack);
    EXPECT_EQ(json(fromPack), j);
    EXPECT_EQ(tavk::utility::serializeToWire(fromPack), wire);
}

}  // namespace

TEST(FrameWire, DefaultTransformationGoldenBytes) {
    EXPECT_EQ(tavk::utility::serializeToWire(tavk::ImgTransformation()), defaultTransformation());
}

TEST(FrameWire, DefaultImgFrameGoldenBytes) {
    tavk::ImgFrame frame;
    frame.ts = {5, 7};  // the constructor stamps the current time
    // The position of the buffer members differs between the messages. Here they come first, as
    // ts, tsDevice, tsSystem, sequenceNum. ImgAnnotations also has them first but starts with
    // sequenceNum, and EncodedFrame puts them last. A common order for the three would break the
    // format.
    const Bytes expected = cat({structure(10),
                                {0xB9, 0x02, 0x05, 0x07},
                                TS_ZERO,
                                NIL,
                                ZERO,
                                defaultSpecs(),
                                defaultSpecs(),
                                defaultCameraSettings(),
                                ZERO,
                                ZERO,
                                defaultTransformation()});
    EXPECT_EQ(metadataOf(frame, tavk::DatatypeEnum::ImgFrame), expected);
}

TEST(FrameWire, DefaultEncodedFrameGoldenBytes) {
    // Sixteen members: the camera settings, ten one-byte zeros, the transformation, then
    // sequenceNum, ts, tsDevice and tsSystem.
    const Bytes expected = cat({structure(16), defaultCameraSettings(), ZERO, ZERO, ZERO, ZERO, ZERO, ZERO, ZERO, ZERO,
                                ZERO, ZERO, defaultTransformation(), ZERO, TS_ZERO, TS_ZERO, NIL});
    EXPECT_EQ(metadataOf(tavk::EncodedFrame(), tavk::DatatypeEnum::EncodedFrame), expected);
}

TEST(FrameWire, DefaultImgAnnotationsGoldenBytes) {
    // The last NIL is the transformation, which is optional here; ImgFrame and EncodedFrame write
    // a full default transformation instead.
    const Bytes expected = cat({structure(6), ZERO, TS_ZERO, TS_ZERO, NIL, array(0), NIL});
    EXPECT_EQ(metadataOf(tavk::ImgAnnotations(), tavk::DatatypeEnum::ImgAnnotations), expected);
    EXPECT_EQ(tavk::ImgAnnotations().getDatatype(), tavk::DatatypeEnum::ImgAnnotations);
}

TEST(FrameWire, SetMembersGoldenBytes) {
    tavk::ImgFrame::CameraSettings cam;
    cam.exposureTimeUs = 200;  // unsigned form needed above 127: 0x85 + int16
    cam.sensorTemperatureC = 1.0f;
    // 200 is 0xC8, stored low byte first as 0xC8, 0x00. As a signed single byte it would read as
    // -56.
    EXPECT_EQ(tavk::utility::serializeToWire(cam),
              cat({structure(9), {0x85, 0xC8, 0x00}, ZERO, ZERO, ZERO, f32(0), ZERO, {0xFF}, f32(-1), f32(1.0f)}));

    tavk::PointsAnnotation points;
    points.type = tavk::PointsAnnotationType::LINE_LOOP;
    points.points = {tavk::Point2f(1.0f, 2.0f)};
    // 1.0f is 0x3F800000 and 2.0f is 0x40000000, both with the low byte first behind the 0x88
    // float marker. The two closing zero bytes are the remaining members of the point.
    const Bytes point = {0xB9, 0x04, 0x88, 0x00, 0x00, 0x80, 0x3F, 0x88, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00};
    const Bytes color = cat({structure(4), f32(0), f32(0), f32(0), f32(0)});
    // Member order is type, points, outlineColor, outlineColors, fillColor, thickness. The empty
    // array between two equal colours fixes the place of outlineColors.
    EXPECT_EQ(tavk::utility::serializeToWire(points),
              cat({structure(6), {0x02}, array(1), point, color, array(0), color, f32(1.0f)}));

    // Width and height differ so that exchanged values would show. The constructor sets both the
    // source size and the current size, hence 4, 3, 4, 3 below, and leaves the matrices at
    // identity.
    tavk::ImgTransformation t(4, 3);
    t.distortionModel = tavk::CameraModel::Equirectangular;
    t.distortionCoefficients = {0.5f};
    t.srcCrops = {tavk::RotatedRect()};
    // Centre and size share the same four-member form, followed by the angle.
    const Bytes crop = cat({structure(3), cat({structure(4), f32(0), f32(0), ZERO, ZERO}),
                            cat({structure(4), f32(0), f32(0), ZERO, ZERO}), f32(0)});
    EXPECT_EQ(tavk::utility::serializeToWire(t), cat({structure(12),
                                                      defaultExtrinsics(),
                                                      matrix3(IDENTITY),
                                                      matrix3(IDENTITY),
                                                      matrix3(IDENTITY),
                                                      matrix3(IDENTITY),
                                                      {0x02},
                                                      array(1),
                                                      f32(0.5f),
                                                      {0x04},
                                                      {0x03},
                                                      {0x04},
                                                      {0x03},
                                                      array(1),
                                                      crop}));
}

TEST(FrameWire, ReaderRejectsMalformedTransformations) {
    Bytes twoRows = defaultTransformation();
    // The first matrix follows the extrinsics: 0xBA 0x03 -> 0xBA 0x02, and drop its last row.
    const std::size_t matrixStart = 2 + defaultExtrinsics().size();
    ASSERT_EQ(twoRows[matrixStart + 1], 0x03);
    // The matrix has a fixed number of rows, so the reader refuses a count other than 3 instead of
    // filling up the rest.
    twoRows[matrixStart + 1] = 0x02;
    EXPECT_EQ(wireError<tavk::ImgTransformation>(twoRows), "Invalid Container Length");

    Bytes wrongCount = defaultTransformation();
    // Byte 1 is the member count. A structure with 11 members instead of 12 is refused, so adding
    // or removing a member makes both sides incompatible.
    wrongCount[1] = 11;
    EXPECT_EQ(wireError<tavk::ImgTransformation>(wrongCount), "Invalid Member Count");

    Bytes truncated = metadataOf(tavk::EncodedFrame(), tavk::DatatypeEnum::EncodedFrame);
    // The last five bytes are tsDevice (4) and the NIL of tsSystem (1). The cut falls between two
    // members, while the header still announces 16. The message is left open; the test just asks
    // for some error.
    truncated.resize(truncated.size() - 5);
    EXPECT_NE(wireError<tavk::EncodedFrame>(truncated), "no error");

    Bytes badBool = metadataOf(tavk::EncodedFrame(), tavk::DatatypeEnum::EncodedFrame);
    // Header 2 + camera settings 19 + six one-byte members = index 27. A new member before
    // lossless, or a different size of the camera settings, moves this position.
    const std::size_t losslessAt = 2 + defaultCameraSettings().size() + 6;
    ASSERT_EQ(badBool[losslessAt], 0x00);
    // 0x02 would be a valid small integer, so the refusal shows that a bool accepts just 0 and 1.
    badBool[losslessAt] = 0x02;
    EXPECT_EQ(wireError<tavk::EncodedFrame>(badBool), "Unexpected Encoding Type");
}

TEST(FrameWire, ReaderStartsFromDefaultsAndKeepsReceivedValues) {
    const auto frame = fromWire<tavk::ImgFrame>(tavk::utility::serializeToWire(fullFrame()));
    EXPECT_EQ(frame.getSequenceNum(), 77);
    EXPECT_EQ(frame.ts, (tavk::Timestamp{12, 345}));
    EXPECT_EQ(frame.getType(), tavk::ImgFrame::Type::NV12);
    EXPECT_EQ(frame.getSensorTemperature(), 41.5f);
    EXPECT_EQ(frame.getFsync(), tavk::ImgFrame::Fsync::OUTPUT);
    EXPECT_EQ(frame.getTransformation().getSize(), (std::pair<std::uint64_t, std::uint64_t>(320, 240)));
    EXPECT_EQ(frame.getTransformation().extrinsics.toDeviceId, "1844301011B546F500");

    // Not const, unlike the frame above: getFrameType may store a type it has worked out. Here B
    // was sent along, so no bitstream is needed.
    auto encoded = fromWire<tavk::EncodedFrame>(tavk::utility::serializeToWire(fullEncodedFrame()));
    EXPECT_EQ(encoded.getFrameType(), tavk::EncodedFrame::FrameType::B);
    EXPECT_EQ(encoded.getProfile(), tavk::EncodedFrame::Profile::HEVC);
    EXPECT_TRUE(encoded.getLossless());
    EXPECT_EQ(encoded.tsSystem, (tavk::Timestamp{5, 6}));
}

TEST(FrameWire, EveryClassRoundTripsWireJsonAndMsgpack) {
    // Default objects cover empty optionals and lists, the full ones cover set values; both are
    // needed to reach the two branches of the optional members.
    expectRoundTrips(tavk::ImgTransformation());
    expectRoundTrips(fullTransformation());
    expectRoundTrips(fullFrame());
    expectRoundTrips(tavk::EncodedFrame());
    expectRoundTrips(fullEncodedFrame());
    expectRoundTrips(tavk::ImgAnnotations());
    expectRoundTrips(fullAnnotations());
    // Nested types are also tested alone, since they can be converted without the message around
    // them.
    expectRoundTrips(fullAnnotations().annotations.front());
    expectRoundTrips(fullFrame().cam);
    expectRoundTrips(fullFrame().sourceFb);
}

TEST(FrameJson, KeySetsFollowTheMemberLists) {
    // The "Buffer::" prefix is part of the key. Readers look for exactly this name, as the strict
    // reader tests below show.
    EXPECT_EQ(keysOf(json(tavk::ImgFrame())),
              (std::set<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem", "cam",
                                     "category", "fb", "instanceNum", "sourceFb", "transformation"}));
    EXPECT_EQ(keysOf(json(tavk::EncodedFrame())),
              (std::set<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem",
                                     "bitrate", "cam", "frameOffset", "frameSize", "height", "instanceNum", "lossless",
                                     "profile", "quality", "transformation", "type", "width"}));
    EXPECT_EQ(keysOf(json(tavk::ImgAnnotations())),
              (std::set<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem",
                                     "annotations", "transformation"}));
    EXPECT_EQ(
        keysOf(json(tavk::ImgTransformation())),
        (std::set<std::string>{"extrinsics", "transformationMatrix", "transformationMatrixInv", "sourceIntrinsicMatrix",
                               "sourceIntrinsicMatrixInv", "distortionModel", "distortionCoefficients", "srcWidth",
                               "srcHeight", "width", "height", "srcCrops"}));
    EXPECT_EQ(keysOf(json(tavk::ImgFrame::CameraSettings())),
              (std::set<std::string>{"exposureTimeUs", "sensitivityIso", "lensPosition", "wbColorTemp",
                                     "lensPositionRaw", "fsync", "sensorMode", "fps", "sensorTemperatureC"}));
    EXPECT_EQ(keysOf(json(tavk::PointsAnnotation())),
              (std::set<std::string>{"type", "points", "outlineColor", "outlineColors", "fillColor", "thickness"}));
    EXPECT_EQ(keysOf(json(tavk::TextAnnotation())),
              (std::set<std::string>{"position", "text", "fontSize", "textColor", "backgroundColor"}));
    EXPECT_EQ(keysOf(json(tavk::CircleAnnotation())),
              (std::set<std::string>{"position", "diameter", "thickness", "fillColor", "outlineColor"}));
}

TEST(FrameJson, ValueKindsOfTheForms) {
    const json t = tavk::ImgTransformation();
    // The matrix is a list of three rows, not a flat list of nine numbers.
    EXPECT_EQ(t["transformationMatrix"], json::parse("[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]"));
    // Enums are written as numbers, not names. The socket has to stay signed because its default
    // is -1.
    EXPECT_EQ(t["extrinsics"]["toCameraSocket"], -1);
    EXPECT_EQ(t["extrinsics"]["lengthUnit"], 1);
    EXPECT_TRUE(t["srcWidth"].is_number_unsigned());

    const json encoded = tavk::EncodedFrame();
    EXPECT_TRUE(encoded["profile"].is_number_unsigned());
    EXPECT_TRUE(encoded["type"].is_number_unsigned());
    EXPECT_TRUE(encoded["lossless"].is_boolean());
    // An empty optional is written as null and not left out, so the key set is the same with and
    // without a value.
    EXPECT_TRUE(encoded["Buffer::tsSystem"].is_null());
    EXPECT_TRUE(encoded["cam"]["sensorTemperatureC"].is_null());

    const json annotations = tavk::ImgAnnotations();
    EXPECT_TRUE(annotations["transformation"].is_null());
    EXPECT_EQ(json(tavk::ImgAnnotation()), json::parse(R"({"circles":[],"points":[],"texts":[]})"));
    // A point is an object with named members, not a pair of numbers.
    EXPECT_TRUE(json(fullAnnotations())["annotations"][0]["points"][0]["points"][0].is_object());
}

TEST(FrameJson, StrictReadersAndTheirErrors) {
    json frame = tavk::ImgFrame();
    frame.erase("Buffer::ts");
    // The value is present but under the name without the prefix, which must not be accepted in
    // its place.
    frame["ts"] = json(tavk::Timestamp{});
    tavk::ImgFrame target;
    EXPECT_NE(errorOf([&] { frame.get_to(target); }).find("key 'Buffer::ts' not found"), std::string::npos);

    json encoded = tavk::EncodedFrame();
    // The number 1 is not converted to true: the JSON library reports a type mismatch with error
    // 302.
    encoded["lossless"] = 1;
    tavk::EncodedFrame encodedTarget;
    EXPECT_NE(errorOf([&] { encoded.get_to(encodedTarget); }).find("[json.exception.type_error.302]"),
              std::string::npos);

    json annotations = tavk::ImgAnnotations();
    annotations["Buffer::sequenceNum"] = json();
    annotations.erase("Buffer::sequenceNum");
    annotations["sequenceNum"] = 0;
    tavk::ImgAnnotations annotationsTarget;
    EXPECT_NE(errorOf([&] { annotations.get_to(annotationsTarget); }).find("key 'Buffer::sequenceNum' not found"),
              std::string::npos);

    json group = tavk::ImgAnnotation();
    // An empty list has to be written as [], as in the default form; leaving the key out is an
    // error.
    group.erase("texts");
    tavk::ImgAnnotation groupTarget;
    EXPECT_NE(errorOf([&] { group.get_to(groupTarget); }).find("key 'texts' not found"), std::string::npos);
}

TEST(FrameJson, TransformationMatricesAndOptionalForm) {
    json t = tavk::ImgTransformation();
    // One row and one column too many. The 9s mark the surplus values, and the reader takes the
    // upper left 3 x 3 part without an error.
    t["transformationMatrix"] = json::parse("[[2,0,0,9],[0,3,0,9],[0,0,1,9],[9,9,9,9]]");
    tavk::ImgTransformation read;
    t.get_to(read);
    EXPECT_EQ(read.transformationMatrix[0][0], 2.0f);
    EXPECT_EQ(read.transformationMatrix[1][1], 3.0f);

    // Too few rows are different: access to the missing third row throws out_of_range 401.
    t["transformationMatrix"] = json::parse("[[1,0,0],[0,1,0]]");
    EXPECT_NE(errorOf([&] { t.get_to(read); }).find("out_of_range.401"), std::string::npos);

    // "extrinsics": {} keeps the extrinsics as they were.
    json partial = tavk::ImgTransformation();
    // An empty object is accepted here, while a missing "extrinsics" key is an error, as the
    // optional case below shows.
    partial["extrinsics"] = json::object();
    tavk::ImgTransformation withExtrinsics = fullTransformation();
    partial.get_to(withExtrinsics);
    EXPECT_EQ(withExtrinsics.extrinsics.toDeviceId, "1844301011B546F500");

    // Optional form: null empties, {} fails and keeps the old value, an object replaces it.
    std::optional<tavk::ImgTransformation> optional = fullTransformation();
    EXPECT_NE(errorOf([&] { json::object().get_to(optional); }).find("key 'extrinsics' not found"), std::string::npos);
    ASSERT_TRUE(optional.has_value());
    // 1920 is still the source width of fullTransformation(), so the failed read did not replace
    // the value with a half-read one.
    EXPECT_EQ(optional->srcWidth, 1920u);
    // The new width 8 shows that an object replaces the old content.
    json(tavk::ImgTransformation(8, 6)).get_to(optional);
    EXPECT_EQ(optional->srcWidth, 8u);
    json().get_to(optional);
    EXPECT_FALSE(optional.has_value());
}

TEST(FrameJson, ReadingKeepsThePayload) {
    // The target has 4 payload bytes and the source frame 12. Size 4 and the marker value 9 must
    // survive, because JSON carries the metadata and not the picture.
    tavk::ImgFrame target(std::size_t{4});
    target.getData()[0] = 9;
    json(fullFrame()).get_to(target);
    EXPECT_EQ(target.getData().size(), 4u);
    EXPECT_EQ(target.getData()[0], 9);
    // The instance number comes from fullFrame(), which proves that the read did take place.
    EXPECT_EQ(target.getInstanceNum(), 2u);
}
