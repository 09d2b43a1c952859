// The small device nodes on the host: records and their defaults as serialized, setters with
// their conversions and presets, the warp mesh's bytes, the script asset and its name, ports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "support/TempFiles.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/IMU.hpp"
#include "tavk/pipeline/node/SPIIn.hpp"
#include "tavk/pipeline/node/Script.hpp"
#include "tavk/pipeline/node/SystemLogger.hpp"
#include "tavk/pipeline/node/UVC.hpp"
#include "tavk/pipeline/node/VideoEncoder.hpp"
#include "tavk/pipeline/node/Warp.hpp"

namespace {

using namespace tavk;
using namespace tavk::node;
using tavk::test::errorOf;

std::string jsonOf(const Properties& properties) {
    std::vector<std::uint8_t> bytes;
    properties.serialize(bytes, SerializationType::JSON_TEXT);
    return {bytes.begin(), bytes.end()};
}

TEST(SmallDeviceNodes, IMUDefaultsAndSensorLists) {
    auto imu = IMU::create(nullptr);
    EXPECT_STREQ(imu->getName(), "IMU");
    EXPECT_FALSE(imu->runOnHost());
    // enableFirmwareUpdate is present (false), not null.
    EXPECT_EQ(jsonOf(imu->getProperties()),
              R"({"batchReportThreshold":1,"enableFirmwareUpdate":false,"imuSensors":[],"maxBatchReports":5})");

    imu->enableIMUSensor(IMUSensor::ACCELEROMETER, 400);
    imu->enableIMUSensor(IMUSensor::ACCELEROMETER, 400);
    IMUSensorConfig sensitive;
    sensitive.sensitivityEnabled = true;
    sensitive.changeSensitivity = 7;
    sensitive.reportRate = 10;
    sensitive.sensorId = IMUSensor::GYROSCOPE_RAW;
    imu->enableIMUSensor(sensitive);
    ASSERT_EQ(imu->properties.imuSensors.size(), 3u);  // appended twice, listed twice
    const auto& first = imu->properties.imuSensors[0];
    EXPECT_FALSE(first.sensitivityEnabled);
    EXPECT_FALSE(first.sensitivityRelative);
    EXPECT_EQ(first.changeSensitivity, 0);
    EXPECT_EQ(first.reportRate, 400u);
    EXPECT_EQ(imu->properties.imuSensors[2].changeSensitivity, 7);

    imu->enableIMUSensor({IMUSensor::GYROSCOPE_CALIBRATED, IMUSensor::ROTATION_VECTOR}, 100);
    ASSERT_EQ(imu->properties.imuSensors.size(), 2u);
    EXPECT_EQ(imu->properties.imuSensors[0].sensorId, IMUSensor::GYROSCOPE_CALIBRATED);
    EXPECT_EQ(imu->properties.imuSensors[1].sensorId, IMUSensor::ROTATION_VECTOR);
    EXPECT_EQ(imu->properties.imuSensors[1].reportRate, 100u);
    imu->enableIMUSensor(std::vector<IMUSensor>{}, 100);
    EXPECT_TRUE(imu->properties.imuSensors.empty());
    imu->enableIMUSensor(std::vector<IMUSensorConfig>{sensitive});
    EXPECT_EQ(imu->properties.imuSensors.size(), 1u);

    imu->setBatchReportThreshold(4);
    imu->setMaxBatchReports(9);
    imu->enableFirmwareUpdate(true);
    EXPECT_EQ(imu->getBatchReportThreshold(), 4);
    EXPECT_EQ(imu->getMaxBatchReports(), 9);
    EXPECT_EQ(imu->properties.enableFirmwareUpdate, std::optional<bool>(true));
}

TEST(SmallDeviceNodes, VideoEncoderPortsBitrateAndPresets) {
    auto encoder = VideoEncoder::create(nullptr);
    EXPECT_STREQ(encoder->getName(), "VideoEncoder");
    EXPECT_EQ(encoder->input.getName(), "in");
    EXPECT_TRUE(encoder->input.getBlocking());
    EXPECT_EQ(encoder->input.getMaxSize(), 3u);
    EXPECT_EQ(encoder->bitstream.getName(), "bitstream");
    EXPECT_EQ(encoder->out.getPossibleDatatypes().at(0).datatype, DatatypeEnum::EncodedFrame);

    encoder->setBitrate(1500);
    EXPECT_EQ(encoder->getBitrateKbps(), 1);
    encoder->setBitrate(-1999);
    EXPECT_EQ(encoder->getBitrateKbps(), -1);  // truncated toward zero
    encoder->setBitrateKbps(4000);
    EXPECT_EQ(encoder->getBitrate(), 4000000);

    encoder->setKeyframeFrequency(12);
    encoder->setDefaultProfilePreset(29.97f, VideoEncoder::Profile::H264_MAIN);
    EXPECT_EQ(encoder->getProfile(), VideoEncoder::Profile::H264_MAIN);
    EXPECT_EQ(encoder->getKeyframeFrequency(), 29);
    EXPECT_EQ(encoder->getBitrate(), 0);
    EXPECT_FLOAT_EQ(encoder->getFrameRate(), 29.97f);

    encoder->setKeyframeFrequency(7);
    encoder->setBitrateKbps(2000);
    encoder->setQuality(50);
    encoder->setDefaultProfilePreset(15.0f, VideoEncoder::Profile::MJPEG);
    EXPECT_EQ(encoder->getQuality(), 95);
    EXPECT_EQ(encoder->getKeyframeFrequency(), 7);
    EXPECT_EQ(encoder->getBitrate(), 2000000);
    EXPECT_FLOAT_EQ(encoder->getFrameRate(), 15.0f);

    encoder->setDefaultProfilePreset(10.0f, static_cast<VideoEncoder::Profile>(9));
    EXPECT_EQ(encoder->getQuality(), 95);
    EXPECT_EQ(encoder->getKeyframeFrequency(), 7);
    EXPECT_EQ(static_cast<int>(encoder->getProfile()), 9);
}

TEST(SmallDeviceNodes, UVCInputSPIInBusAndSystemLoggerRate) {
    auto uvc = UVC::create(nullptr);
    EXPECT_STREQ(uvc->getName(), "UVC");
    EXPECT_EQ(uvc->input.getName(), "in");
    EXPECT_TRUE(uvc->input.getWaitForMessage());
    EXPECT_TRUE(uvc->input.getBlocking());
    EXPECT_EQ(uvc->input.getMaxSize(), 8u);
    const auto types = uvc->input.getPossibleDatatypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].datatype, DatatypeEnum::Buffer);
    EXPECT_TRUE(types[0].descendants);
    uvc->setGpiosOnInit({{1, 2}, {3, 4}});
    uvc->setGpiosOnInit({{5, 6}});
    EXPECT_EQ(uvc->properties.gpioInit, (UVC::GpioMap{{5, 6}}));

    auto record = std::make_unique<UVCProperties>();
    record->gpioStreamOn = {{10, 1}};
    UVC fromRecord(std::move(record));
    EXPECT_EQ(fromRecord.properties.gpioStreamOn, (UVC::GpioMap{{10, 1}}));

    auto spi = SPIIn::create(nullptr);
    EXPECT_EQ(spi->getBusId(), 0);
    spi->setStreamName("meta");
    spi->setMaxDataSize(1024);
    spi->setNumFrames(4);
    EXPECT_EQ(jsonOf(spi->getProperties()), R"({"busId":0,"maxDataSize":1024,"numFrames":4,"streamName":"meta"})");

    auto logger = SystemLogger::create(nullptr);
    EXPECT_FLOAT_EQ(logger->getRate(), 1.0f);
    logger->setRate(5.0f);
    EXPECT_EQ(jsonOf(logger->getProperties()), R"({"rateHz":5.0})");
}

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Little-endian on the wire, whatever the host.
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes.at(offset + i)) << (8 * i);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(SmallDeviceNodes, WarpMeshBytes) {
    auto warp = Warp::create(nullptr);
    std::vector<Point2f> points;
    for (int k = 0; k < 7; ++k) points.emplace_back(10.0f + k, 100.0f + k);  // x, y

    // Six points for 3 x 2 (the seventh is ignored), and the pair form gives the same bytes.
    warp->setWarpMesh(points, 3, 2);
    const auto mesh = warp->getAssetManager().get("mesh")->getData();
    ASSERT_EQ(mesh.size(), 64u);  // two rows of 24 bytes rounded to 32
    EXPECT_EQ(warp->getAssetManager().get("mesh")->alignment, 64);
    for (std::size_t i : {24, 25, 28, 31, 56, 60, 63}) EXPECT_EQ(mesh[i], 0) << i;
    for (int k = 0; k < 6; ++k) {
        const std::size_t at = static_cast<std::size_t>(k / 3) * 32 + static_cast<std::size_t>(k % 3) * 8;
        EXPECT_EQ(floatAt(mesh, at), 100.0f + k) << "y first, point " << k;
        EXPECT_EQ(floatAt(mesh, at + 4), 10.0f + k) << "then x, point " << k;
    }
    EXPECT_EQ(warp->properties.meshUri, "asset:mesh");
    EXPECT_EQ(warp->properties.meshWidth, 3);
    EXPECT_EQ(warp->properties.meshHeight, 2);
    std::vector<std::pair<float, float>> pairs;
    for (const auto& p : points) pairs.emplace_back(p.x, p.y);
    auto twin = Warp::create(nullptr);
    twin->setWarpMesh(pairs, 3, 2);
    EXPECT_EQ(twin->getAssetManager().get("mesh")->getData(), mesh);

    // Five points: refused, nothing changes.
    warp->properties.meshUri = "asset:earlier";
    points.resize(5);
    EXPECT_EQ(errorOf([&] { warp->setWarpMesh(points, 3, 2); }), "Not enough points provided for specified width and height");
    EXPECT_EQ(warp->properties.meshUri, "asset:earlier");
    EXPECT_EQ(warp->properties.meshWidth, 3);
    EXPECT_EQ(warp->getAssetManager().get("mesh")->getData(), mesh);
}

TEST(SmallDeviceNodes, WarpMeshSizesAreCheckedIn64Bits) {
    auto warp = Warp::create(nullptr);
    // 65536 x 65537 points wraps to 65536 in 32 bits: those points must not pass for the mesh.
    const std::vector<std::pair<float, float>> points(65536, {1.0f, 2.0f});
    EXPECT_THROW(warp->setWarpMesh(points, 65536, 65537), std::invalid_argument);
    // Negative sizes multiply to a positive count; such a mesh has no place in the asset storage.
    EXPECT_EQ(errorOf([&] { warp->setWarpMesh(points, -2, -3); }),
              "Warp mesh of -2 x -3 points does not fit in the asset storage");
    EXPECT_THROW(warp->setWarpMesh(points, -4, 3), std::invalid_argument);
    // Even where their product is more than the points given.
    EXPECT_EQ(errorOf([&] { warp->setWarpMesh(points, -300, -300); }),
              "Warp mesh of -300 x -300 points does not fit in the asset storage");
    EXPECT_EQ(warp->getAssetManager().get("mesh"), nullptr);
    EXPECT_TRUE(warp->properties.meshUri.empty());
    // A mesh as wide as the points allow is fine: one row of 65536 points, 512 KiB.
    warp->setWarpMesh(points, 65536, 1);
    EXPECT_EQ(warp->getAssetManager().get("mesh")->getData().size(), 65536u * 8u);
}

TEST(SmallDeviceNodes, WarpSetters) {
    auto warp = Warp::create(nullptr);
    warp->setOutputSize(std::tuple<std::int32_t, std::int32_t>{640, 480});
    warp->setHwIds({1, 2});
    auto ids = warp->getHwIds();
    ids.push_back(3);  // a copy
    warp->setInterpolation(Interpolation::BICUBIC);
    EXPECT_EQ(warp->properties.outputWidth, 640);
    EXPECT_EQ(warp->properties.outputHeight, 480);
    EXPECT_EQ(warp->getHwIds(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(warp->getInterpolation(), Interpolation::BICUBIC);
}

TEST(SmallDeviceNodes, ScriptNamesPathsAndAsset) {
    auto script = Script::create(nullptr);
    EXPECT_TRUE(script->properties.scriptUri.empty());
    script->setScript("print(1)");
    EXPECT_EQ(script->getScriptName(), "<script>");
    EXPECT_EQ(script->properties.scriptUri, "asset:__script");
    const auto asset = script->getAssetManager().get("__script");
    EXPECT_EQ(asset->getData(), (std::vector<std::uint8_t>{'p', 'r', 'i', 'n', 't', '(', '1', ')'}));  // no trailing zero
    EXPECT_EQ(asset->alignment, 64);
    script->setScript(std::vector<std::uint8_t>{1, 2, 3}, "bytes");
    EXPECT_EQ(script->getScriptName(), "bytes");
    EXPECT_EQ(script->getAssetManager().get("__script")->getData(), (std::vector<std::uint8_t>{1, 2, 3}));

    tavk::test::TempDir dir;
    std::filesystem::create_directories(dir.path / "scripts");
    tavk::test::writeFile(dir.path / "scripts" / "task", tavk::test::toBytes("node.io['out'].send(x)"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    script->setScriptPath("scripts/task");
    std::filesystem::current_path(previous);
    EXPECT_EQ(script->getScriptName(), "scripts/task");  // the path as passed, not its file name
    EXPECT_EQ(script->getScriptPath(), std::filesystem::path("scripts/task"));
    EXPECT_EQ(script->getAssetManager().get("__script")->getData().size(), 22u);
    script->setScriptPath(dir.path / "scripts" / "task", "named");
    EXPECT_EQ(script->getScriptName(), "named");

    // A missing file changes nothing.
    const auto missing = dir.path / "nothing";
    EXPECT_EQ(errorOf([&] { script->setScriptPath(missing); }),
              "Cannot load asset, file at path " + missing.string() + " doesn't exist.");
    EXPECT_EQ(script->getScriptName(), "named");
    EXPECT_EQ(script->getScriptPath(), dir.path / "scripts" / "task");
    EXPECT_EQ(script->getAssetManager().get("__script")->getData().size(), 22u);

    script->setScript("x = 1", "");
    EXPECT_TRUE(script->getScriptPath().empty());
    EXPECT_EQ(script->getScriptName(), "<script>");
    script->setProcessor(ProcessorType::LEON_CSS);
    EXPECT_EQ(script->getProcessor(), ProcessorType::LEON_CSS);
}

TEST(SmallDeviceNodes, AScriptWithoutAScriptFailsTheBuild) {
    tavk::test::ProfileSession session("qrnc4-poe");
    Pipeline p(session.device);
    auto script = p.create<Script>();
    auto out = script->outputs["out"].createOutputQueue();
    EXPECT_EQ(errorOf([&] { p.build(); }), "No script set. Please set a script using setScriptPath or setScript.");
    script->setScript("pass");
    EXPECT_NO_THROW(script->buildStage1());
}

}  // namespace
