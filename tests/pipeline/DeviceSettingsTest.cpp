// Device-level settings a pipeline without a device holds until a device takes them over.
#include <gtest/gtest.h>

#include <fstream>

#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/platform/Platform.hpp"

using tavk::CameraBoardSocket;
using tavk::DeviceProperties;
using tavk::Pipeline;

TEST(PipelineDeviceSettings, HeldPropertiesTakeSettingsWithoutADevice) {
    Pipeline p;
    p.setSippBufferSize(20000);
    const auto held = p.getDefaultDeviceProperties();
    // The pipeline starts without a held record; the first setter creates it.
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->sippBufferSize, 20000u);
    // Fields that were not set keep the defaults of a fresh DeviceProperties.
    EXPECT_EQ(held->sippDmaBufferSize, DeviceProperties{}.sippDmaBufferSize);
    EXPECT_EQ(held->ziprailChunkSize, -1);
    EXPECT_FALSE(held->calibData.has_value());
}

TEST(PipelineDeviceSettings, CalibrationRevisionCountsEveryChange) {
    Pipeline p;
    try {
        // Nothing has been set yet, so there is no record to take a calibration from, and the call
        // throws instead of returning an empty one.
        p.getCalibrationData();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No default device properties set in pipeline");
    }
    tavk::EepromData data;
    data.boardName = "test-board";
    p.setEepromData(data);
    EXPECT_EQ(p.getCalibrationData().getEepromData().boardName, "test-board");
    // The revision goes to 1 with the first calibration set.
    EXPECT_EQ(p.getEepromId(), 1u);
    EXPECT_TRUE(p.isCalibrationDataAvailable());
    // Removing the calibration is a change too: the revision moves on to 2 and does not fall back
    // to 0, so a reader can tell that the data is no longer the same.
    p.setEepromData(std::nullopt);
    EXPECT_EQ(p.getEepromId(), 2u);
    EXPECT_FALSE(p.isCalibrationDataAvailable());
}

TEST(PipelineDeviceSettings, MergeKeepsHeldCalibrationAndTuningBlobWhenAbsent) {
    Pipeline p;
    tavk::EepromData data;
    data.boardName = "kept";
    p.setEepromData(data);
    DeviceProperties update;
    update.leonCssFrequencyHz = 600e6;
    update.sippBufferSize = 1234;
    update.eepromId = 99;  // ignored without calibration data
    // The update is merged into the held record: its plain values replace the held ones, while
    // calibration data it does not carry leaves the held calibration in place.
    p.setDefaultDeviceProperties(update);
    const auto held = *p.getDefaultDeviceProperties();
    EXPECT_EQ(held.leonCssFrequencyHz, 600e6);
    EXPECT_EQ(held.sippBufferSize, 1234u);
    ASSERT_TRUE(held.calibData.has_value());
    EXPECT_EQ(held.calibData->boardName, "kept");
    // Still the 1 from setEepromData above, not the 99 of the update: the revision belongs to the
    // calibration that was kept.
    EXPECT_EQ(held.eepromId, 1u);
}

TEST(PipelineDeviceSettings, PropertiesReferenceReplacesHeldRecord) {
    Pipeline p;
    DeviceProperties mine;
    // The inner handler checks the text and throws again, so that the outer macro can check the
    // type.
    EXPECT_THROW(
        {
            try {
                p.setDefaultDevicePropertiesRef(nullptr);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "deviceProperties pointer cannot be null.");
                throw;
            }
        },
        std::runtime_error);
    // From here on the pipeline works on the caller's object itself, so a later setter writes
    // straight into `mine`.
    p.setDefaultDevicePropertiesRef(&mine);
    p.setZiprailChunkSize(4096);
    EXPECT_EQ(mine.ziprailChunkSize, 4096);
}

TEST(PipelineDeviceSettings, TuningBlobsBecomePipelineAssets) {
    const auto dir = tavk::platform::getTempPath();
    const auto file = std::filesystem::path(dir) / "tuning.bin";
    {
        // The inner block closes the stream, so all 100 bytes are in the file before the pipeline
        // reads it and records its size.
        std::ofstream out(file, std::ios::binary);
        out << std::string(100, 'x');
    }
    Pipeline p;
    // The form with a socket and the general form use separate keys, camTuning_1 and camTuning, so
    // both entries stay although they come from the same file.
    p.setCameraTuningBlobPath(CameraBoardSocket::CAM_B, file);
    p.setCameraTuningBlobPath(file);
    const auto held = *p.getDefaultDeviceProperties();
    EXPECT_EQ(held.cameraSocketTuningBlobUri.at(CameraBoardSocket::CAM_B), "asset:camTuning_1");
    EXPECT_EQ(held.cameraSocketTuningBlobSize.at(CameraBoardSocket::CAM_B), 100u);
    EXPECT_EQ(held.cameraTuningBlobUri, "asset:camTuning");
    EXPECT_EQ(held.cameraTuningBlobSize, 100u);
    // The asset manager knows the blob by its key alone; the "asset:" prefix belongs only to the
    // URI in the device properties.
    const auto asset = p.getAssetManager().get("camTuning_1");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->alignment, 64);

    // The file is opened when the path is set, so a missing one is reported here and not at the
    // start of the pipeline.
    EXPECT_THROW(p.setCameraTuningBlobPath(std::filesystem::path(dir) / "missing.bin"), std::runtime_error);
    std::filesystem::remove_all(dir);
}

// With a default device the calibration forms are the device's own running calibration.
TEST(PipelineDeviceSettings, CalibrationOfTheDefaultDeviceGoesThroughTheSession) {
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    tavk::emulator::DeviceOptions options;
    options.profile = tavk::emulator::DeviceProfile::load("qrnc2-poe");
    tavk::emulator::EmulatedDevice emulated(options);
    {
        auto device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated.address()));
        Pipeline p(device);
        EXPECT_TRUE(p.isCalibrationDataAvailable());
        // This name comes from the emulated device's profile, as nothing was set on the pipeline
        // yet.
        EXPECT_EQ(p.getCalibrationData().getEepromData().boardName, "QRNC-PoE");
        ASSERT_TRUE(p.getEepromData());

        tavk::EepromData data;
        data.boardName = "set-by-pipeline";
        p.setEepromData(data);
        // Looked up in the firmware's settings, which shows that the call reached the device and
        // was not just kept in the pipeline.
        EXPECT_EQ(emulated.firmware().settings()["calibration"]["boardName"], "set-by-pipeline");
        EXPECT_EQ(p.getEepromData()->boardName, "set-by-pipeline");

        p.setEepromData(std::nullopt);
        EXPECT_FALSE(p.isCalibrationDataAvailable());
        EXPECT_FALSE(p.getEepromData());
        // With a device the missing calibration is reported as an EepromError, unlike the message
        // about default device properties that a pipeline without a device gives.
        EXPECT_THROW(p.getCalibrationData(), tavk::EepromError);
    }
}
