// Device queries and settings: every call decodes the emulated firmware's answers, and every
// setting sends its arguments as the firmware expects them.

#include <gtest/gtest.h>

#include "device/session/DeviceBaseImpl.hpp"
#include "session/SessionFixture.hpp"
#include "tavk/serialization/Json.hpp"

namespace {

using namespace tavk;
using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::SessionTest;

// Opens a session on an emulated device for each test and checks the device object from both ends:
// the value it returns to the caller and the arguments the firmware recorded. SetUp leaves an
// empty call list, so a test can also prove that a call was never sent. A test may replace a
// firmware handler or plant a refusal, and must do so before the call it is meant to affect. The
// class at the middle of the file runs on another device profile and opens its own device.
class QueriesTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        device = open();
        // Opening the session makes calls of its own. Without this clearing, the tests that expect
        // an empty call list could see start-up traffic instead of what they sent.
        firmware().clearCalls();
    }
    void TearDown() override {
        // The session ends before the base fixture is torn down, since the device was opened on
        // what that fixture set up.
        device.reset();
        SessionTest::TearDown();
    }
    // Gives the arguments of the latest call of that name, or a JSON null when there was none. A
    // missing call therefore shows up as a failed comparison instead of reading the back of an
    // empty list.
    json lastArguments(const std::string& name) {
        const auto calls = firmware().calls(name);
        return calls.empty() ? json() : calls.back().arguments;
    }
    std::unique_ptr<Device> device;
};

TEST_F(QueriesTest, IdentityHealthAndCameras) {
    EXPECT_EQ(device->getMxId(), "14442C10D13EABCE00");
    EXPECT_EQ(device->getDeviceId(), device->getMxId());
    const auto temperature = device->getChipTemperature();
    EXPECT_FLOAT_EQ(temperature.css, 41.5f);
    EXPECT_FLOAT_EQ(temperature.dss, 43.75f);
    // The average is a value of its own in the answer: the mean of the two readings above would be
    // 42.625.
    EXPECT_FLOAT_EQ(temperature.average, 41.875f);
    EXPECT_EQ(device->getDdrMemoryUsage().total, 1073741824);
    EXPECT_EQ(device->getCmxMemoryUsage().used, 1048576);
    EXPECT_EQ(device->getLeonCssHeapUsage().remaining, 58720256);
    EXPECT_EQ(device->getLeonMssHeapUsage().total, 33554432);
    EXPECT_FLOAT_EQ(device->getLeonCssCpuUsage().average, 0.25f);
    EXPECT_EQ(device->getLeonMssCpuUsage().msTime, 1000);
    EXPECT_EQ(device->getProcessMemoryUsage(), 123456789);
    EXPECT_EQ(device->getEmmcMemorySize(), 0);

    const auto features = device->getConnectedCameraFeatures();
    // Fatal on a wrong size, because the next lines index into the list.
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[0].sensorName, "IMX378");
    EXPECT_TRUE(features[0].hasAutofocus);
    EXPECT_EQ(features[1].width, 1280);
    EXPECT_EQ(device->getConnectedCameras(),
              (std::vector<CameraBoardSocket>{CameraBoardSocket::CAM_A, CameraBoardSocket::CAM_B,
                                              CameraBoardSocket::CAM_C}));
    EXPECT_EQ(device->getConnectedCameras(CameraSensorType::MONO),
              (std::vector<CameraBoardSocket>{CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C}));
    // A sensor type that no camera has gives an empty list, not an exception.
    EXPECT_TRUE(device->getConnectedCameras(CameraSensorType::THERMAL).empty());
    const auto names = device->getCameraSensorNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names.at(CameraBoardSocket::CAM_C), "OV9282");
}

TEST_F(QueriesTest, VersionsLinkAndLevels) {
    EXPECT_EQ(device->getConnectedIMU(), "BNO086");
    EXPECT_EQ(device->getIMUFirmwareVersion().toString(), "3.2.1");
    EXPECT_EQ(device->getEmbeddedIMUFirmwareVersion().toString(), "3.2.2");
    // The replaced handler answers with text that cannot be parsed as a version, and the query
    // falls back to 0.0.0 instead of throwing. It stays in place for the rest of the test, so the
    // check of the real version has to come first.
    firmware().setHandler("getIMUFirmwareVersion",
                          [](const json&, emulator::CallContext&) { return emulator::ok("not a version"); });
    EXPECT_EQ(device->getIMUFirmwareVersion().toString(), "0.0.0");
    EXPECT_EQ(device->getIMUFirmwareUpdateStatus(), std::make_tuple(true, 100.0f));
    const auto drivers = device->getIrDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0], std::make_tuple(std::string("LM3644"), 2, 99));
    EXPECT_EQ(device->getConnectionInterfaces(), std::vector<ConnectionInterface>{ConnectionInterface::ETHERNET});
    EXPECT_TRUE(device->getSupportedDeviceModels().empty());
    EXPECT_EQ(device->getUsbSpeed(), UsbSpeed::UNKNOWN);
    EXPECT_EQ(device->getOSVersion(), "2.1.0");
    EXPECT_EQ(device->getEthernetLinkSpeed(), 1000);
    EXPECT_EQ(lastArguments("getEthernetLinkSpeed"), json::array({""}));
    EXPECT_EQ(device->getEthernetLinkDuplex(), 1);
    // Start-up set these.
    EXPECT_FLOAT_EQ(device->getSystemInformationLoggingRate(), 1.0f);
    EXPECT_EQ(device->getLogLevel(), device->getLogOutputLevel());

    device->setLogLevel(LogLevel::ERR);
    EXPECT_EQ(device->getLogLevel(), LogLevel::ERR);
    device->setNodeLogLevel(7, LogLevel::TRACE);
    EXPECT_EQ(device->getNodeLogLevel(7), LogLevel::TRACE);
    EXPECT_EQ(lastArguments("getNodeLogLevel"), json::array({7}));
    device->setZiprailChunkSize(1024);
    EXPECT_EQ(device->getZiprailChunkSize(), 1024);
    EXPECT_EQ(device->setExternalFrameSyncRole(ExternalFrameSyncRole::SLAVE), std::make_tuple(true, std::string()));
    EXPECT_EQ(device->getExternalFrameSyncRole(), ExternalFrameSyncRole::SLAVE);

    EXPECT_FALSE(device->getActiveTelemetryPipelineId().has_value());
    EXPECT_GT(device->getProfilingData().bytesWritten, 0u);
    EXPECT_GE(DeviceBase::getGlobalProfilingData().bytesWritten, device->getProfilingData().bytesWritten);
}

TEST_F(QueriesTest, GpuIsAskedOnlyOnQrnc4) {
    EXPECT_FALSE(device->isGpuStereoSupported());
    EXPECT_FALSE(device->hasGPU());
    // Shows that the false above was decided without asking the firmware; a false answer from the
    // device would look the same to the caller.
    EXPECT_TRUE(firmware().calls("hasGPU").empty());
    EXPECT_FALSE(device->isNeuralDepthSupported());
    EXPECT_FALSE(device->isPipelineRunning());
}

// Derives from the session fixture directly, so it has no device member. The overridden profile
// name is what makes the same queries run against a different platform.
class Qrnc4Queries : public SessionTest {
    std::string profileName() const override { return "qrnc4-poe"; }
};

TEST_F(Qrnc4Queries, GpuAndModels) {
    auto device = open();
    EXPECT_TRUE(device->hasGPU());
    EXPECT_EQ(device->getPlatformAsString(), "QRNC4");
    EXPECT_EQ(device->getSupportedDeviceModels(),
              (std::vector<DeviceModelZoo>{DeviceModelZoo::NEURAL_DEPTH_SMALL, DeviceModelZoo::NEURAL_DEPTH_NANO}));
}

TEST_F(QueriesTest, UnknownPlatformCodesAreRefused) {
    for (const int code : {2450, 0}) {
        {
            // The platform is overwritten under the mutex that guards the device info, and the
            // inner block releases it before the queries below run on this same thread.
            std::lock_guard<std::mutex> lock(device->getImpl().deviceInfoMutex);
            device->getImpl().deviceInfo.platform = static_cast<ZiprailPlatform_t>(code);
        }
        // Caught by hand so that the message can be compared too. The failure is not fatal, so the
        // second code is still tried when the first is accepted.
        try {
            device->getPlatform();
            ADD_FAILURE() << code << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown platform");
        }
        EXPECT_THROW(device->getPlatformAsString(), std::runtime_error);
        // With an unknown platform this query answers false, while the two above throw.
        EXPECT_FALSE(device->hasGPU());
    }
}

TEST_F(QueriesTest, SettingsSendTheirArguments) {
    // A period of 9 ms is refused before anything is sent, while 10 ms passes below. The empty
    // call list can only be checked here, ahead of the first accepted call.
    EXPECT_THROW(device->setTimesync(9ms, 10, true), std::invalid_argument);
    EXPECT_TRUE(firmware().calls("setTimesync").empty());
    device->setTimesync(10ms, 3, false);
    EXPECT_EQ(lastArguments("setTimesync"), json::parse("[10, 3, false]"));
    // The short form still sends all three arguments, filling in 1000 and 0 itself.
    device->setTimesync(false);
    EXPECT_EQ(lastArguments("setTimesync"), json::parse("[1000, 0, false]"));

    device->setCameraTuningBlob("asset:camTuning", 4096);
    EXPECT_EQ(lastArguments("setCameraTuningBlob"), json::parse(R"(["asset:camTuning", 4096])"));
    device->setCameraSocketTuningBlob(CameraBoardSocket::CAM_B, "asset:camTuning_1", 1000);
    // A map travels as a list of key and value pairs. From the outside in: the argument list, the
    // map as its one argument, the single pair, then socket 1 with its own pair of URI and size.
    EXPECT_EQ(lastArguments("setCameraSocketTuningBlobs"), json::parse(R"([[[1, ["asset:camTuning_1", 1000]]]])"));

    // The argument's type picks the firmware call: a socket goes out as its number under one name,
    // a bool under another.
    device->setExternalStrobeEnable(CameraBoardSocket::CAM_C);
    EXPECT_EQ(lastArguments("setExternalStrobeEnableExposureMaster"), json::array({2}));
    device->setExternalStrobeEnable(true);
    EXPECT_EQ(lastArguments("setExternalStrobeEnable"), json::array({true}));
    // The fractions used here are exact in binary, so a float widened to double still equals the
    // parsed JSON number. A value such as 0.1f would not.
    EXPECT_EQ(device->setExternalStrobeRelativeLimits(0.25f, 0.75f), std::make_tuple(true, std::string()));
    EXPECT_EQ(lastArguments("setExternalStrobeRelativeLimits"), json::parse("[0.25, 0.75]"));
    EXPECT_TRUE(device->setIrFloodLightIntensity(0.5f, 3));
    EXPECT_EQ(lastArguments("setIrFloodLightBrightness"), json::parse("[0.5, 3, true]"));
    // Leaving out the second argument sends -1 in its place.
    EXPECT_TRUE(device->setIrLaserDotProjectorIntensity(0.125f));
    EXPECT_EQ(lastArguments("setIrLaserDotProjectorBrightness"), json::parse("[0.125, -1, true]"));
    device->setZiprailRateLimit(1000000, 4096, 50);
    EXPECT_EQ(lastArguments("setZiprailRateLimit"), json::parse("[1000000, 4096, 50]"));
    EXPECT_TRUE(device->startIMUFirmwareUpdate(true));
    EXPECT_EQ(lastArguments("startIMUFirmwareUpdate"), json::array({true}));
    CameraFeatures features;
    features.socket = CameraBoardSocket::CAM_D;
    device->overrideCameraFeatures({features}, "BMI270");
    const auto overridden = lastArguments("overrideCameraFeatures");
    ASSERT_EQ(overridden.size(), 2u);
    // The first index picks the argument, the second the camera within that list.
    EXPECT_EQ(overridden[0][0].at("socket"), 3);
    EXPECT_EQ(overridden[1], "BMI270");
    device->setSippBufferSize(4096);
    device->setSippDmaBufferSize(2048);
    EXPECT_EQ(lastArguments("setSippDmaBufferSize"), json::array({2048}));
}

TEST_F(QueriesTest, PropertiesTravelAsTheirJsonForm) {
    EXPECT_EQ(json(device->getProperties()), json(DeviceProperties()));
    DeviceProperties properties;
    properties.sippBufferSize = 1234;
    properties.cameraSocketTuningBlobUri[CameraBoardSocket::CAM_A] = "asset:camTuning_0";
    device->setProperties(properties);
    const auto sent = lastArguments("setProperties");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("sippBufferSize"), 1234);
    EXPECT_EQ(sent[0].at("cameraSocketTuningBlobUri"), json::parse(R"([[0, "asset:camTuning_0"]])"));
    // An unset calibration is sent as an explicit null; if the key were left out, at() would
    // throw.
    EXPECT_TRUE(sent[0].at("calibData").is_null());
    EXPECT_EQ(device->getProperties().sippBufferSize, 1234u);
}

TEST_F(QueriesTest, RefusedSettingsAreSilentOnlyWhereTheAnswerIsIgnored) {
    emulator::CallFault refuse;
    refuse.refuse = true;
    refuse.refuseText = "busy";
    firmware().setFault("setSippBufferSize", refuse);
    firmware().setFault("setZiprailChunkSize", refuse);
    // The firmware refuses this call as well, but the setter does not look at the answer, so the
    // caller hears nothing.
    EXPECT_NO_THROW(device->setSippBufferSize(4096));
    try {
        device->setZiprailChunkSize(1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The error joins the name of the call with the firmware's own refusal text.
        EXPECT_EQ(std::string(e.what()), "RPC 'setZiprailChunkSize' failed: busy");
    }
}

}  // namespace
