// Which Camera nodes a build pairs for a device, and the automatic-calibration settings that
// only change before the build.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/PipelineImpl.hpp"
#include "pipelinecal/CalibrationRecords.hpp"
#include "support/EmulatedSession.hpp"
#include "support/ErrorText.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace tavk::test {
namespace {

using S = CameraBoardSocket;
using nlohmann::json;

// qrnc2-stereo with a second stereo pair of another sensor on CAM_D and CAM_E.
json twoPairFirmware() {
    auto firmware = profileFirmware("qrnc2-stereo");
    auto& cameras = firmware.at("cameras");
    for (const int socket : {3, 4}) {
        // A copy, not a reference: the entry at index 1 must stay as it is, and push_back may move
        // the array's elements.
        auto camera = cameras.at(1);
        camera["socket"] = socket;
        camera["sensorName"] = "OV7251";
        cameras.push_back(camera);
    }
    auto& calibration = firmware.at("calibration");
    // Both entries are copied before anything is appended, since cameraOf returns a reference into
    // the array that push_back below may invalidate.
    auto d = cameraOf(calibration, 1);
    auto e = cameraOf(calibration, 2);
    // Socket 3 takes the data of socket 1 but links to 4, so the new pair is joined within itself
    // and not to a camera of the first pair. The entry for socket 4 keeps the link that socket 2
    // had.
    d["extrinsics"]["toCameraSocket"] = 4;
    calibration.at("cameraData").push_back(json::array({3, d}));
    calibration.at("cameraData").push_back(json::array({4, e}));
    return firmware;
}

TEST(PipelineStereoPair, CamerasOfTheDevicesOnlyPair) {
    struct Case {
        const char* name;
        json firmware;
        std::vector<S> cameras;
        bool left;
        bool right;
    };
    // An empty object replaces no firmware key, so those cases run the plain profile. With two
    // pairs all four cameras have nodes and the answer is still empty: the choice would be
    // ambiguous, so none is made.
    const std::vector<Case> cases = {
        {"one pair, both cameras", json::object(), {S::CAM_A, S::CAM_B, S::CAM_C}, true, true},
        {"one pair, no camera on the right socket", json::object(), {S::CAM_A, S::CAM_B}, true, false},
        {"two pairs", twoPairFirmware(), {S::CAM_B, S::CAM_C, S::CAM_D, S::CAM_E}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileSession session("qrnc2-stereo", nullptr, 0, c.firmware);
        // Confirms the premise of this case: if the device did not report two pairs, the empty
        // result below could have another cause.
        if (std::string(c.name) == "two pairs") {
            ASSERT_EQ(session.device->getStereoPairs().size(), 2u);
        }
        Pipeline pipeline(session.device);
        std::map<S, std::shared_ptr<node::Camera>> bySocket;
        // The nodes are kept by socket so that the result can be compared by pointer: the pair
        // must hold these very nodes, not just cameras on the right sockets.
        for (const auto socket : c.cameras) bySocket[socket] = pipeline.create<node::Camera>()->build(socket);
        const auto [left, right] = pipeline.impl()->getStereoPair(session.device);
        // Each side is filled on its own. With nodes on CAM_A and CAM_B only, left is the CAM_B
        // node and right is null, so a caller has to check both.
        EXPECT_EQ(left, c.left ? bySocket.at(S::CAM_B) : nullptr);
        EXPECT_EQ(right, c.right ? bySocket.at(S::CAM_C) : nullptr);
    }
    // A null device is accepted and gives an empty pair.
    Pipeline hostOnly;
    const auto none = hostOnly.impl()->getStereoPair(nullptr);
    EXPECT_FALSE(none.first);
    EXPECT_FALSE(none.second);
}

TEST(PipelineStereoPair, CamerasOfAnotherDeviceDoNotCount) {
    ProfileSession first("qrnc2-stereo");
    ProfileSession second("qrnc4-stereo");
    Pipeline pipeline(first.device);
    auto left = pipeline.create<node::Camera>()->build(S::CAM_B);
    // This node is bound to the second device, then added by hand. It sits on CAM_C, the socket
    // the first device's pair lacks, so matching by socket alone would wrongly complete the pair.
    auto otherRight = node::Camera::create(second.device);
    otherRight->build(S::CAM_C);
    pipeline.add(otherRight);
    const auto [l, r] = pipeline.impl()->getStereoPair(first.device);
    EXPECT_EQ(l, left);
    EXPECT_EQ(r, nullptr);
}

// A valid set with two marker distances and one socket distance; tests use it as it is or add one
// bad entry to a copy.
WorldConstraints someConstraints() {
    WorldConstraints constraints;
    constraints.markerDistances = {{0, 1, 0.5f}, {1, 2, 0.25f}};
    constraints.socketDistances = {{0, S::CAM_B, 1.5f}};
    return constraints;
}

TEST(PipelineAutoCalibrationSettings, WorldConstraintsNeedADistanceOrSize) {
    Pipeline pipeline;
    EXPECT_EQ(pipeline.getAutoCalibrationMode(), PipelineAutoCalibrationMode::ON_START);
    EXPECT_FALSE(pipeline.getAutoCalibrationWorldConstraints());

    WorldConstraints empty;
    // Marker type and dictionary describe how markers look but give no scale, so setting only
    // these counts as empty.
    empty.markerType = MarkerType::NORVANE;
    empty.arucoDictionary = ArucoDictionary::DICT_6X6_250;
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { pipeline.setAutoCalibrationWorldConstraints(empty); }),
              "Pipeline::setAutoCalibrationWorldConstraints: at least one marker or socket distance is required");
    auto inconsistent = someConstraints();
    // Marker 2 is paired with itself, which makes the otherwise valid set unacceptable.
    inconsistent.markerDistances.push_back({2, 2, 0.1f});
    // Only the refusal and its exception type matter here, so the exact text is left open.
    EXPECT_NE(errorOfType<std::invalid_argument>([&] { pipeline.setAutoCalibrationWorldConstraints(inconsistent); }),
              "no error");
    EXPECT_FALSE(pipeline.getAutoCalibrationWorldConstraints());

    // A marker size alone is enough, even with both distance lists empty.
    WorldConstraints sizeOnly;
    sizeOnly.markerSizes = {{3, 0.1f}};
    pipeline.setAutoCalibrationWorldConstraints(sizeOnly);
    pipeline.setAutoCalibrationWorldConstraints(someConstraints());
    ASSERT_TRUE(pipeline.getAutoCalibrationWorldConstraints());
    // The two distances come from the last call, which replaced the size-only set; the refused set
    // had three.
    EXPECT_EQ(pipeline.getAutoCalibrationWorldConstraints()->markerDistances.size(), 2u);
    pipeline.clearAutoCalibrationWorldConstraints();
    EXPECT_FALSE(pipeline.getAutoCalibrationWorldConstraints());
}

TEST(PipelineAutoCalibrationSettings, RefusedOnceBuilt) {
    Pipeline pipeline;
    pipeline.setAutoCalibrationMode(PipelineAutoCalibrationMode::CONTINUOUS);
    pipeline.setAutoCalibrationWorldConstraints(someConstraints());
    // Building is what locks the settings; the pipeline is never started in this test.
    pipeline.build();

    const std::string constraintsText =
        "Cannot change the auto calibration world constraints once the pipeline is built.";
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { pipeline.setAutoCalibrationMode(PipelineAutoCalibrationMode::OFF); }),
              "Cannot change auto calibration mode once the pipeline is built.");
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { pipeline.setAutoCalibrationWorldConstraints(someConstraints()); }),
              constraintsText);
    // Clearing counts as a change and is refused with the same text as setting.
    EXPECT_EQ(errorOfType<std::runtime_error>([&] { pipeline.clearAutoCalibrationWorldConstraints(); }),
              constraintsText);
    // The refused calls left both values as they were set before the build: the mode is still
    // CONTINUOUS, not OFF.
    EXPECT_EQ(pipeline.getAutoCalibrationMode(), PipelineAutoCalibrationMode::CONTINUOUS);
    EXPECT_TRUE(pipeline.getAutoCalibrationWorldConstraints());
}

}  // namespace
}  // namespace tavk::test
