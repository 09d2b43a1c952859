// Point-cloud configuration and data: setters, points, bounds, wire and JSON forms.
#include <gtest/gtest.h>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::PointCloudConfig;
using tavk::PointCloudData;

TEST(PointCloudConfig, TargetCoordinateSystems) {
    PointCloudConfig config;
    EXPECT_EQ(config.getLengthUnit(), tavk::LengthUnit::MILLIMETER);
    EXPECT_EQ(config.getTargetCameraSocket(), tavk::CameraBoardSocket::AUTO);
    EXPECT_EQ(config.getTargetHousingCS(), tavk::HousingCoordinateSystem::AUTO);
    EXPECT_EQ(config.getCoordinateSystemType(), PointCloudConfig::CoordinateSystemType::NONE);

    config.setTargetCoordinateSystem("dev", tavk::CameraBoardSocket::CAM_C);
    EXPECT_EQ(config.getTargetDeviceId(), "dev");
    // The overload without a device id clears the one set before, so "dev" does not linger from
    // the earlier call.
    config.setTargetCoordinateSystem(tavk::CameraBoardSocket::CAM_C);
    EXPECT_EQ(config.getTargetDeviceId(), "");
    EXPECT_EQ(config.getCoordinateSystemType(), PointCloudConfig::CoordinateSystemType::CAMERA_SOCKET);

    // The last call decides the type: naming a housing system after a camera socket switches it
    // from CAMERA_SOCKET to HOUSING.
    config.setTargetCoordinateSystem("other", tavk::HousingCoordinateSystem::VESA_A);
    EXPECT_EQ(config.getCoordinateSystemType(), PointCloudConfig::CoordinateSystemType::HOUSING);
    EXPECT_EQ(config.getTargetHousingCS(), tavk::HousingCoordinateSystem::VESA_A);
    EXPECT_EQ(config.getTargetDeviceId(), "other");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // This deprecated overload also takes the spec-translation flag, hence the warning is silenced
    // around this one call. Like the other form without a device id, it clears "other".
    config.setTargetCoordinateSystem(tavk::CameraBoardSocket::CAM_B, true);
#pragma GCC diagnostic pop
    EXPECT_TRUE(config.getUseSpecTranslation());
    EXPECT_EQ(config.getTargetDeviceId(), "");
    config.setTargetCoordinateSystem(tavk::CameraBoardSocket::CAM_A);
    EXPECT_TRUE(config.getUseSpecTranslation());  // only the deprecated form changes it
}

TEST(PointCloudConfig, MatrixAndForms) {
    PointCloudConfig config;
    config.setTransformationMatrix(PointCloudConfig::Matrix3{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
    // The 3x3 matrix fills the upper left corner and keeps its row order. The added column is
    // zero, meaning no translation, and the last row is 0, 0, 0, 1.
    EXPECT_EQ(config.getTransformationMatrix(),
              (PointCloudConfig::Matrix4{{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {0, 0, 0, 1}}}));

    tavk::DatatypeEnum datatype{};
    // A fresh configuration is used here, because config already carries the matrix set above.
    const auto bytes = metadataOf(PointCloudConfig{}, &datatype);
    EXPECT_EQ(datatype, tavk::DatatypeEnum::PointCloudConfig);
    // Twelve fields: the organized flag comes first, then the ten bytes of the Buffer fields, and
    // 0xBA opens the matrix. These checks cover both ends and leave the matrix values to the round
    // trip below.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 14),
              (Bytes{0xB9, 0x0C, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x00, 0xBA}));
    // unit 2, type 0, socket -1, housing -1, no spec translation, empty device id
    EXPECT_EQ(Bytes(bytes.end() - 7, bytes.end()), (Bytes{0x02, 0x00, 0xFF, 0xFF, 0x00, 0xBD, 0x00}));

    // The setters can be chained. The chosen values differ from the defaults, so a field lost on
    // the way would show.
    config.setOrganized(true).setTargetCoordinateSystem("id", tavk::HousingCoordinateSystem::IMU);
    const auto parsed = parseAs<PointCloudConfig>(packetOf(config));
    EXPECT_TRUE(parsed->getOrganized());
    EXPECT_EQ(parsed->getTargetHousingCS(), tavk::HousingCoordinateSystem::IMU);
    EXPECT_EQ(parsed->getTargetDeviceId(), "id");
    EXPECT_EQ(parsed->getTransformationMatrix(), config.getTransformationMatrix());

    EXPECT_EQ(
        keysOf(json(config)),
        (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice", "Buffer::tsSystem",
                                  "coordSystemType", "lengthUnit", "organized", "targetCameraSocket", "targetDeviceId",
                                  "targetHousingCS", "transformationMatrix", "useSpecTranslation"}));
}

TEST(PointCloudData, FreshCloud) {
    PointCloudData cloud;
    EXPECT_TRUE(cloud.getPoints().empty());
    // With no size set, the cloud already counts as sparse and not organized.
    EXPECT_TRUE(cloud.isSparse());
    EXPECT_FALSE(cloud.isOrganized());
    EXPECT_EQ(errorOf([&] { cloud.getPointsRGB(); }), "PointCloudData does not contain color data");
    // A new cloud already has a transformation. The getter throws after the optional has been
    // reset, so callers have to expect an exception rather than an empty result.
    EXPECT_NO_THROW(cloud.getTransformation());
    cloud.transformation.reset();
    EXPECT_EQ(errorOf([&] { cloud.getTransformation(); }), "Transformation is not set");
    // The call throws even though the cloud is sparse already and the request would change
    // nothing.
    EXPECT_EQ(errorOf([&] { cloud.setSparse(true); }),
              "PointCloudData::setSparse() is deprecated and removed. Organization is now determined by "
              "width/height: set height=1 for sparse (N\u00d71) or height>1 for organized.");
    // The pair is width, then height. A height of 480 is above 1 and makes the cloud organized,
    // even though it holds no points yet.
    cloud.setSize(std::make_pair(640u, 480u));
    EXPECT_EQ(cloud.getWidth(), 640u);
    EXPECT_EQ(cloud.getHeight(), 480u);
    EXPECT_TRUE(cloud.isOrganized());
}

TEST(PointCloudData, PointsAndBounds) {
    PointCloudData cloud;
    // The values are x, y, z, then red, green, blue and alpha, so the blue of the first point is
    // 30.
    cloud.setPointsRGB({{1, -2, 3, 10, 20, 30, 40}, {-4, 5, 0.5f, 1, 2, 3, 4}});
    EXPECT_TRUE(cloud.isColor());
    // A coloured point takes 16 bytes: three 4-byte floats and four colour bytes. Two points make
    // 32.
    EXPECT_EQ(cloud.getData().size(), 32u);
    // Reading plain points from a coloured cloud has to step over the colour bytes. A 12-byte step
    // would read the second x from the colour of the first point.
    const auto points = cloud.getPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, -4);
    EXPECT_EQ(points[1].z, 0.5f);
    EXPECT_EQ(cloud.getPointsRGB()[0].b, 30);
    cloud.updateBoundingBox();
    // The bounds are taken per axis and may come from different points: the lowest x, -4, is from
    // the second point and the lowest y, -2, from the first.
    EXPECT_EQ(std::vector<float>({cloud.getMinX(), cloud.getMinY(), cloud.getMinZ(), cloud.getMaxX(), cloud.getMaxY(),
                                  cloud.getMaxZ()}),
              std::vector<float>({-4, -2, 0.5f, 1, 5, 3}));

    // Setting plain points drops the colour flag and returns to 12 bytes per point.
    cloud.setPoints({{7, 8, 9}});
    EXPECT_FALSE(cloud.isColor());
    EXPECT_EQ(cloud.getData().size(), 12u);
    cloud.updateBoundingBox();
    EXPECT_EQ(cloud.getMinX(), 7);
    EXPECT_EQ(cloud.getMaxZ(), 9);

    // A trailing partial record is ignored.
    Bytes bytes(cloud.getData().begin(), cloud.getData().end());
    // Twenty bytes hold one full 12-byte record and 8 bytes of a second, so 20 / 12 gives one
    // point.
    bytes.resize(20);
    cloud.setData(std::move(bytes));
    EXPECT_EQ(cloud.getPoints().size(), 1u);

    // Non-zero bounds are set first, so the zeros below must come from the update on an empty
    // cloud and not from values left untouched.
    cloud.setMinX(5).setMaxY(6);
    cloud.setData(Bytes{});
    cloud.updateBoundingBox();
    EXPECT_EQ(cloud.getMinX(), 0);
    EXPECT_EQ(cloud.getMaxY(), 0);
}

TEST(PointCloudData, CopySharesPayloadUntilPointsAreSet) {
    PointCloudData source;
    source.setPoints({{1, 2, 3}});
    PointCloudData copy(source);
    // Comparing addresses, not contents, shows that the copy took no memory of its own.
    EXPECT_EQ(copy.getData().data(), source.getData().data());
    // Setting points gives the copy a new buffer instead of writing into the shared one, so the
    // source keeps its values.
    copy.setPoints({{4, 5, 6}});
    EXPECT_NE(copy.getData().data(), source.getData().data());
    EXPECT_EQ(source.getPoints()[0].x, 1);
    // With default transformations on both sides, the resulting cloud has the same coordinates.
    EXPECT_EQ(source.transformTo(tavk::ImgTransformation{})->getPoints()[0].x, 1);
}

TEST(PointCloudData, WireAndJson) {
    PointCloudData cloud;
    // The bounds are updated after the points are set, as they are computed from them. The size 2
    // by 1 matches the two points.
    cloud.setPoints({{1, 2, 3}, {4, 5, 6}}).setSize(2, 1).updateBoundingBox();
    cloud.setInstanceNum(2);
    cloud.sequenceNum = 9;
    tavk::DatatypeEnum datatype{};
    const auto bytes = metadataOf(cloud, &datatype);
    EXPECT_EQ(datatype, tavk::DatatypeEnum::PointCloudData);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xB9, 0x0F, 0x02, 0x01}));
    // The Buffer fields come last in this message, ending with the sequence number 9, while
    // PointCloudConfig writes them near its start.
    EXPECT_EQ(Bytes(bytes.end() - 10, bytes.end()),
              (Bytes{0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x09}));

    const Bytes payload(cloud.getData().begin(), cloud.getData().end());
    // The points travel as payload beside the metadata, so the packet needs both; the bounds and
    // the instance number are metadata.
    const auto parsed = parseAs<PointCloudData>(packetOf(cloud, payload));
    EXPECT_EQ(parsed->getPoints()[1].y, 5);
    EXPECT_EQ(parsed->getMaxZ(), 6);
    EXPECT_EQ(parsed->getInstanceNum(), 2u);
    EXPECT_TRUE(parsed->transformation.has_value());
    EXPECT_EQ(parsed->sequenceNum, 9);

    cloud.transformation.reset();
    const json j = cloud;
    // The Buffer members use plain keys here, without the "Buffer::" prefix found in
    // PointCloudConfig.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"color", "height", "instanceNum", "maxx", "maxy", "maxz", "minx",
                                                   "miny", "minz", "sequenceNum", "transformation", "ts", "tsDevice",
                                                   "tsSystem", "width"}));
    EXPECT_TRUE(j["transformation"].is_null());
    PointCloudData read;
    j.get_to(read);
    // A new cloud starts with a transformation, so this shows that null actively clears it.
    EXPECT_FALSE(read.transformation.has_value());
    EXPECT_EQ(read.getMaxX(), 4);
    EXPECT_TRUE(read.getPoints().empty());  // points are not part of the form
    json badColor = j;
    // A number is not converted to a flag, not even 1.
    badColor["color"] = 1;
    EXPECT_NE(errorOf([&] { badColor.get<PointCloudData>(); }).find("type must be boolean"), std::string::npos);
}
