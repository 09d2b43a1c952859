// Map and RGBD messages: embedded frame metadata, frame references, wire and JSON forms.
#include <gtest/gtest.h>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/EncodedFrame.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MapData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::MapData;
using tavk::RGBDData;

TEST(MapData, EmbeddedFrameTravelsAsMetadata) {
    MapData map;
    EXPECT_EQ(map.minX, 0.0f);
    EXPECT_EQ(map.getDatatype(), tavk::DatatypeEnum::MapData);  // agrees with serialize
    map.map.fb.width = 64;
    map.map.fb.height = 32;
    map.minX = -1.5f;
    map.minY = 2.0f;
    map.sequenceNum = 8;
    tavk::DatatypeEnum datatype{};
    const auto bytes = metadataOf(map, &datatype);
    EXPECT_EQ(datatype, tavk::DatatypeEnum::MapData);
    // The count of 7 covers the four Buffer members plus map, minX and minY, the same seven that
    // appear as JSON keys below.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), (Bytes{0xB9, 0x07}));
    // minX and minY come last, each as one prefix byte and a little-endian float: -1.5f is 00 00
    // C0 BF and 2.0f is 00 00 00 40. That makes ten bytes, whatever the embedded frame's metadata
    // takes up before them.
    EXPECT_EQ(Bytes(bytes.end() - 10, bytes.end()), (Bytes{0x88, 0, 0, 0xC0, 0xBF, 0x88, 0, 0, 0, 0x40}));

    const auto parsed = parseAs<MapData>(packetOf(map));
    EXPECT_EQ(parsed->map.fb.width, 64u);
    EXPECT_EQ(parsed->minX, -1.5f);
    EXPECT_EQ(parsed->sequenceNum, 8);

    const json j = map;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                                   "Buffer::tsSystem", "map", "minX", "minY"}));
    EXPECT_EQ(j.get<MapData>().map.fb.height, 32u);
}

TEST(RGBDData, FramesAreReferencesOnly) {
    RGBDData rgbd;
    EXPECT_FALSE(rgbd.getRGBFrame().has_value());
    EXPECT_FALSE(rgbd.getDepthFrame().has_value());
    tavk::DatatypeEnum datatype{};
    // The two BE bytes after the header stand where the color and depth frames would be: a frame
    // pointer is written as nil.
    EXPECT_EQ(metadataOf(rgbd, &datatype),
              (Bytes{0xB9, 0x06, 0xBE, 0xBE, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x00}));
    EXPECT_EQ(datatype, tavk::DatatypeEnum::RGBDData);

    auto color = std::make_shared<tavk::ImgFrame>();
    auto depth = std::make_shared<tavk::EncodedFrame>();
    rgbd.setRGBFrame(color);
    rgbd.setDepthFrame(depth);
    // std::get also checks the class, since it throws if the variant holds the other frame type.
    EXPECT_EQ(std::get<std::shared_ptr<tavk::ImgFrame>>(*rgbd.getRGBFrame()), color);
    EXPECT_EQ(std::get<std::shared_ptr<tavk::EncodedFrame>>(*rgbd.getDepthFrame()), depth);
    rgbd.setRGBFrame(std::make_shared<tavk::ImgFrame>());
    EXPECT_EQ(color.use_count(), 1);  // the previous frame was released

    // Assigning the member directly gets a plain Buffer in, which neither alternative of the
    // getter's variant can represent. The getter throws instead of returning an empty optional, so
    // "unset" and "wrong class" stay distinct.
    rgbd.colorFrame = std::make_shared<tavk::Buffer>();
    EXPECT_EQ(errorOf([&] { rgbd.getRGBFrame(); }), "Unhandled frame type in RGBDData color frame variant");
    rgbd.depthFrame = std::make_shared<tavk::Buffer>();
    EXPECT_EQ(errorOf([&] { rgbd.getDepthFrame(); }), "Unhandled frame type in RGBDData depth frame variant");

    rgbd.sequenceNum = 4;
    const auto parsed = parseAs<RGBDData>(packetOf(rgbd));
    // The sender still holds a Buffer in colorFrame here, yet the receiver gets null. Frames have
    // to reach it by some other way than this message's metadata.
    EXPECT_EQ(parsed->colorFrame, nullptr);
    EXPECT_EQ(parsed->sequenceNum, 4);
    auto bad = metadataOf(rgbd);
    // Offset 3 is the second of the two nil bytes, so this puts a value where the depth frame's
    // nil must be.
    bad[3] = 0x00;
    EXPECT_EQ(errorOf([&] { tavk::StreamMessageParser::parseMessage(rawPacket(bad, 33)); }),
              "Unexpected Encoding Type");

    const json j = rgbd;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                                   "Buffer::tsSystem", "colorFrame", "depthFrame"}));
    EXPECT_TRUE(j["colorFrame"].is_null());
    RGBDData holder;
    holder.setRGBFrame(std::make_shared<tavk::ImgFrame>());
    // Null in the JSON releases a frame the target already held; it does not mean "leave
    // unchanged".
    j.get_to(holder);
    EXPECT_EQ(holder.colorFrame, nullptr);
    json missing = j;
    // Null is a valid value but an absent key is not, so the writer must emit both frame keys even
    // when they are unset.
    missing.erase("depthFrame");
    EXPECT_THROW(missing.get<RGBDData>(), json::out_of_range);
}
