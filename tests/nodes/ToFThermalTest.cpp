// The ToF and Thermal nodes against emulated devices with ToF sensors on CAM_A and CAM_C and a
// thermal camera: socket choice and its refusals in order, the ToF group's children per
// platform, and the platform checks after the pipeline's build stages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"
#include "tavk/pipeline/node/Thermal.hpp"
#include "tavk/pipeline/node/ToF.hpp"

namespace {

using namespace tavk;
using namespace tavk::test;
using namespace tavk::node;
using nlohmann::json;

// The tests share one emulated session and build their own pipelines on it; those that need other
// hardware open a session themselves.
class ToFAndThermal : public testing::Test {
protected:
    static void SetUpTestSuite() { tofDevice = std::make_unique<ProfileSession>("qrnc4-tof"); }
    // Ends the session with the suite instead of leaving it to the destruction of static objects
    // when the program exits.
    static void TearDownTestSuite() { tofDevice.reset(); }
    static std::unique_ptr<ProfileSession> tofDevice;
};
std::unique_ptr<ProfileSession> ToFAndThermal::tofDevice;

// Returns the profile's camera list with the thermal camera moved to another socket, for a session
// that overrides the list.
json camerasWithThermalOn(int socket) {
    auto firmware = json::parse(emulator::DeviceProfile::load("qrnc4-tof").firmwareJson);
    // This is a copy, so the edit below doesn't touch the parsed firmware data.
    auto cameras = firmware.at("cameras");
    for (auto& camera : cameras)
        if (camera.at("supportedTypes").at(0) == 3) camera["socket"] = socket;
    return cameras;
}

TEST_F(ToFAndThermal, ToFSocketChoice) {
    Pipeline p(tofDevice->device);
    // Takes one of the two ToF sockets, so the automatic choice in the next build has to move on
    // to CAM_C.
    p.create<Camera>()->build(CameraBoardSocket::CAM_A);
    auto first = p.create<ToFBase>();
    EXPECT_EQ(first->build()->getBoardSocket(), CameraBoardSocket::CAM_C);
    // CAM_A belongs to the Camera and CAM_C to the first ToF node, which leaves nothing to choose.
    EXPECT_EQ(errorOf([&] { p.create<ToFBase>()->build(); }),
              "All ToF-capable sensors are already used by other Camera or ToF nodes in this pipeline.");
    // CAM_B is still free at this point, so the missing ToF capability is what gets reported. Once
    // a Camera uses it, the answer below changes.
    EXPECT_EQ(errorOf([&] { p.create<ToFBase>()->build(CameraBoardSocket::CAM_B); }),
              "Camera socket 1 is not a ToF-capable socket on the connected device.");
    EXPECT_EQ(errorOf([&] { p.create<ToFBase>()->build(CameraBoardSocket::CAM_A); }),
              "Camera socket 0 is already used by another Camera node in this pipeline.");
    // Not ToF-capable and in use: in use is reported.
    p.create<Camera>()->build(CameraBoardSocket::CAM_B);
    EXPECT_EQ(errorOf([&] { p.create<ToFBase>()->build(CameraBoardSocket::CAM_B); }),
              "Camera socket 1 is already used by another Camera node in this pipeline.");

    // The failure order: built, device, sensors.
    EXPECT_EQ(errorOf([&] { first->build(); }), "ToF node is already built");
    EXPECT_EQ(errorOf([] { ToFBase().build(); }), "Device pointer is not valid");
    ProfileSession plain("qrnc4-stereo");
    auto noSensor = ToFBase::create(plain.device);
    EXPECT_EQ(errorOf([&] { noSensor->build(); }), "No ToF sensors found on the connected device.");
    EXPECT_EQ(errorOf([&] { noSensor->getBoardSocket(); }), "ToF node must be built before calling getBoardSocket()");
    // The failed build must not leave a half-made choice of socket in the properties.
    EXPECT_EQ(noSensor->properties.boardSocket, CameraBoardSocket::AUTO);
}

TEST_F(ToFAndThermal, ToFGroupOnQrnc4FeedsTheSensorsRawFrames) {
    Pipeline p(tofDevice->device);
    auto tof = p.create<ToF>();
    EXPECT_STREQ(tof->getName(), "DeviceNodeGroup");
    // On this platform the group has a camera child and no filter; the QRNC2 test below expects
    // the reverse.
    EXPECT_FALSE(tof->imageFilter);
    ASSERT_TRUE(tof->autoCamera);
    EXPECT_EQ(&tof->depth, &tof->tofBase->depth);
    // Here depth is the ToF node's own output, while rawDepth is a separate port that this
    // platform refuses to serve, as the next test shows.
    EXPECT_NE(&tof->rawDepth, &tof->tofBase->depth);
    EXPECT_EQ(&tof->inputConfig, &tof->tofBase->inputConfig);

    tof->build(CameraBoardSocket::AUTO, ToFConfig::Profile::CLOSE_RANGE);
    // The first star reaches the holder and the second the camera node in it.
    auto& camera = **tof->autoCamera;
    EXPECT_EQ(camera.getBoardSocket(), CameraBoardSocket::CAM_A);
    EXPECT_EQ(camera.properties.sensorType, CameraSensorType::TOF);
    EXPECT_EQ(camera.properties.resolutionWidth, 1344);
    EXPECT_EQ(camera.properties.resolutionHeight, 7244);
    EXPECT_EQ(camera.properties.fps, -1.0f);  // no rate asked, none given to the camera
    EXPECT_TRUE(tof->tofBase->rawInput.isConnected());
    // CLOSE_RANGE sets 130. The refused profile further down leaves 100, so the two checks
    // together show that the preset was applied.
    EXPECT_EQ(tof->tofBase->getProperties().initialConfig.phaseUnwrapErrorThreshold, 130);
    EXPECT_EQ(tof->tofBase->properties.fps, 0.0f);

    // Unknown ImageFilters preset: refused before the ToF node is touched; unknown profile:
    // refused after it was built.
    auto second = p.create<ToF>();
    // The two builds with a bad value differ in the enum type of the second argument, which
    // selects the overload.
    EXPECT_EQ(errorOf([&] { second->build(CameraBoardSocket::AUTO, static_cast<ImageFiltersPresetMode>(3)); }),
              "Unknown ImageFilters preset mode");
    EXPECT_FALSE(second->tofBase->isBuilt());
    EXPECT_EQ(errorOf([&] { second->build(CameraBoardSocket::AUTO, static_cast<ToFConfig::Profile>(3)); }),
              "Unknown ToF profile");
    EXPECT_TRUE(second->tofBase->isBuilt());
    // The unknown value has already been stored when the refusal comes, but the preset values that
    // depend on it have not been applied.
    EXPECT_EQ(static_cast<int>(second->tofBase->initialConfig->profile), 3);
    EXPECT_EQ(second->tofBase->initialConfig->phaseUnwrapErrorThreshold, 100);
}

TEST_F(ToFAndThermal, Qrnc4RefusesRawDepthAndPhaseConsumers) {
    for (const bool phase : {false, true}) {
        // A fresh pipeline for each output, so the consumer from the first round can't cause the
        // refusal in the second.
        Pipeline p(tofDevice->device);
        auto tof = p.create<ToF>()->build();
        (phase ? tof->phase : tof->rawDepth).createOutputQueue();
        // Creating the queue is accepted; the refusal comes when the pipeline starts, because the
        // consumers are known by then.
        EXPECT_EQ(errorOf([&] { p.start(); }), phase ? "ToF on QRNC4 does not support Phase output."
                                                      : "ToF on QRNC4 does not support rawDepth output.");
    }
}

TEST_F(ToFAndThermal, Qrnc2GroupFiltersTheDepthAndKeepsTheRawOne) {
    auto cameras = json::parse(emulator::DeviceProfile::load("qrnc2-stereo").firmwareJson).at("cameras");
    // Replaces the camera on socket 0 with a ToF sensor, which the stereo profile lacks; type 2
    // marks it as such.
    cameras[0] = {{"socket", 0}, {"sensorName", "TOF33D"}, {"width", 640}, {"height", 480}, {"supportedTypes", {2}}};
    ProfileSession qrnc2("qrnc2-stereo", cameras);
    Pipeline p(qrnc2.device);
    auto tof = p.create<ToF>();
    ASSERT_TRUE(tof->imageFilter);
    EXPECT_FALSE(tof->autoCamera);
    // The roles are swapped compared with QRNC4: the ToF node's output is the raw depth, and depth
    // is what the filter makes of it.
    EXPECT_EQ(&tof->rawDepth, &tof->tofBase->depth);
    EXPECT_EQ(&tof->depth, &(*tof->imageFilter)->output);
    // This member is a pointer, so it is compared without taking its address.
    EXPECT_EQ(tof->imageFiltersInputConfig, &(*tof->imageFilter)->inputConfig);
    EXPECT_TRUE((*tof->imageFilter)->input.isConnected());
    EXPECT_EQ(errorOf([&] { (*tof->imageFilter)->setRunOnHost(false); }),
              "ImageFilters: Running on device is not supported on QRNC2");
    tof->build(CameraBoardSocket::AUTO, ToFConfig::Profile::FAR_RANGE);
    EXPECT_EQ(tof->imageFiltersNode->initialConfig->filterParams.size(), 4u);  // the preset's chain
    tof->rawDepth.createOutputQueue();
    // Calls the platform check directly instead of starting the pipeline. A consumer on rawDepth
    // passes here, where QRNC4 refuses it.
    EXPECT_EQ(errorOf([&] { tof->postBuildStage(); }), "no error");
}

TEST_F(ToFAndThermal, ThermalSocketChoice) {
    auto onE = Thermal::create(tofDevice->device);
    EXPECT_EQ(errorOf([&] { onE->getBoardSocket(); }), "Thermal node must be built before calling getBoardSocket()");
    onE->build(CameraBoardSocket::AUTO, 9.0f);
    EXPECT_EQ(onE->getBoardSocket(), CameraBoardSocket::CAM_E);
    EXPECT_EQ(onE->properties.fps, 9.0f);
    EXPECT_EQ(errorOf([&] { onE->build(); }), "Thermal node is already built");
    // CAM_B has a camera of another type, while CAM_D in the next check has none, so the two
    // refusals read differently.
    EXPECT_EQ(errorOf([&] { Thermal::create(tofDevice->device)->build(CameraBoardSocket::CAM_B); }),
              "Camera on socket 1 doesn't have a thermal sensor.");
    EXPECT_EQ(errorOf([&] { Thermal::create(tofDevice->device)->build(CameraBoardSocket::CAM_D); }),
              "Camera socket not found on the connected device");
    EXPECT_EQ(errorOf([] { Thermal().build(); }), "Device pointer is not valid");

    ProfileSession onD("qrnc4-tof", camerasWithThermalOn(3));
    auto thermal = Thermal::create(onD.device);
    // The automatic choice doesn't find a thermal camera on CAM_D, so the caller has to name that
    // socket.
    EXPECT_EQ(errorOf([&] { thermal->build(); }), "Camera socket not found on the connected device");
    EXPECT_FALSE(thermal->isBuilt());
    // The refused build left the node unbuilt, so the same node can be built again with the socket
    // given.
    EXPECT_EQ(thermal->build(CameraBoardSocket::CAM_D)->getBoardSocket(), CameraBoardSocket::CAM_D);
}

}  // namespace
