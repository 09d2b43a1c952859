// A pipeline's multi-device calibration against emulated rigs: kept before the build and sent
// with the schema, pushed to every assigned device after it, checked against each device's own
// origin camera first, and taken back from every device when one refuses.

#include <gtest/gtest.h>

#include "pipelinecal/CalibrationRecords.hpp"
#include "pipelinecal/CalibrationRig.hpp"
#include "support/ErrorText.hpp"
#include "support/LibraryLogCapture.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"

namespace tavk::test {
namespace {

using S = CameraBoardSocket;
using nlohmann::json;

// These have to equal the device ids in the rig profiles, because the graph edges and the expected
// error texts are built from them.
const std::string idA = "14442C10C1A1B2C3A1";
const std::string idB = "14442C10C1A1B2C3B2";
const std::string idC = "14442C10C1A1B2C3C3";

// Gives one edge per letter, each leading to device a: "bc" yields b to a and c to a. Device a is
// the reference and needs no letter, since it appears as the target of the others.
std::vector<MultiDeviceExtrinsics> rigList(const std::string& letters) {
    std::vector<MultiDeviceExtrinsics> list;
    for (const char letter : letters) list.push_back(trueRigEdge(std::string("qrnc2-rig-") + letter, idA));
    return list;
}

TEST(MultiDeviceCalibrationSetup, KeptBeforeTheBuildAndCarriedByTheSchema) {
    CalibrationRig rig(CalibrationRig::rig("ab"), 2);
    // Ties the constants to the emulated profiles, so a changed profile id fails here and not in a
    // later comparison of lists.
    ASSERT_EQ(rig.id(0), idA);
    ASSERT_EQ(rig.id(1), idB);
    const auto list = rigList("b");
    rig.pipeline->setMultiDeviceCalibration(list);
    EXPECT_EQ(asJson(rig.pipeline->getMultiDeviceCalibration()), asJson(list));
    EXPECT_EQ(rig.pipeline->getGlobalProperties().multiDeviceCalibration.has_value(), true);
    // The rig clears the call logs at the end of its constructor, so calls made while connecting
    // do not count. Before the build the list is stored in the pipeline only, and no device's own
    // calibration is read to check it.
    for (std::size_t i = 0; i < 2; ++i) {
        for (const auto& name : {"setMultiDeviceCalibration", "isCalibrationAvailable", "getCalibration"}) {
            EXPECT_TRUE(rig.firmware(i).calls(name).empty()) << name << " reached device " << i;
        }
    }

    // The start delivers the list inside the schema's global properties, so each device must hold
    // it there and must not also get it through a separate call.
    rig.pipeline->start();
    for (std::size_t i = 0; i < 2; ++i) {
        const auto schema = rig.firmware(i).pipeline().schema();
        ASSERT_TRUE(schema) << "device " << i;
        ASSERT_TRUE(schema->globalProperties.multiDeviceCalibration) << "device " << i;
        EXPECT_EQ(json(*schema->globalProperties.multiDeviceCalibration), json(list)) << "device " << i;
        EXPECT_TRUE(rig.received(i).empty()) << "the start sent the list by call to device " << i;
    }
}

TEST(MultiDeviceCalibrationSetup, AfterTheBuildOnlyAssignedDevicesAreCheckedAndReached) {
    // Device c is connected but runs no node; the list places it by CAM_B, which its own
    // calibration (QRNC2: the lowest socket, CAM_A) would refuse.
    CalibrationRig rig(CalibrationRig::rig("abc"), 2);
    // Building without starting is enough to switch from storing the list to sending it to the
    // devices at once.
    rig.pipeline->build();
    auto list = rigList("b");
    list.push_back(graphEdge(idC, S::CAM_B, idA, S::CAM_A, rotationZ(0.1), {0.2f, 0.0f, 0.0f}));
    // Drops whatever the build called on device c, so the empty logs checked below speak of
    // setMultiDeviceCalibration alone.
    rig.firmware(2).clearCalls();

    rig.pipeline->setMultiDeviceCalibration(list);
    for (std::size_t i = 0; i < 2; ++i) {
        // Comparing the whole vector also proves that each device got the list exactly once. The
        // list is sent entire, including the edge for device c, which no node uses.
        EXPECT_EQ(rig.received(i), std::vector<json>{json(list)}) << "device " << i;
        EXPECT_EQ(rig.kept(i), json(list)) << "device " << i;
    }
    for (const auto& name : {"setMultiDeviceCalibration", "isCalibrationAvailable", "getCalibration"}) {
        EXPECT_TRUE(rig.firmware(2).calls(name).empty()) << name;
    }
    EXPECT_EQ(asJson(rig.pipeline->getMultiDeviceCalibration()), json(list));

    // Clearing sends an empty optional, which arrives as JSON null, so the log of each device
    // grows from one entry to two. A null kept value differs from the "none" that kept gives for a
    // device that never took a list: it proves that the clearing call was taken.
    rig.pipeline->clearMultiDeviceCalibration();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(rig.received(i).size(), 2u);
        EXPECT_TRUE(rig.received(i).back().is_null()) << "device " << i;
        EXPECT_TRUE(rig.kept(i).is_null()) << "device " << i;
    }
    EXPECT_FALSE(rig.pipeline->getMultiDeviceCalibration());
}

TEST(MultiDeviceCalibrationSetup, ARefusalTakesTheListBackFromEveryDeviceReachedSoFar) {
    LibraryLogCapture log;
    for (const bool restoreFails : {false, true}) {
        SCOPED_TRACE(restoreFails ? "restore refused too" : "restore accepted");
        // One log capture serves both rounds, so the search below starts at this offset; text from
        // an earlier round cannot satisfy or spoil the check.
        const auto mark = log.text().size();
        CalibrationRig rig(CalibrationRig::rig("abc"), 3);
        rig.pipeline->build();
        const auto first = rigList("b");
        rig.pipeline->setMultiDeviceCalibration(first);

        // The refusal is switched on only after the first list has been accepted, so there is an
        // earlier state to go back to. Set any sooner, it would make the first call fail.
        rig.firmware(1).setSetting("multiDeviceCalibrationError", "calibration store busy");
        if (restoreFails) rig.firmware(1).setSetting("multiDeviceCalibrationRestoreError", "store locked");
        const auto second = rigList("bc");
        // The caller sees the original refusal in both rounds. A failed restore does not replace
        // it; it only adds the note that the state of device b is unconfirmed, and its own reason
        // goes to the log.
        EXPECT_EQ(errorOf([&] { rig.pipeline->setMultiDeviceCalibration(second); }),
                  "Failed to set multi-device calibration on device '" + idB + "': calibration store busy" +
                      (restoreFails ? " (its multi-device calibration state could not be confirmed)" : ""));

        EXPECT_EQ(asJson(rig.pipeline->getMultiDeviceCalibration()), json(first));
        // a took the new list and got the old one back; b refused it and was sent the old one;
        // c, after the refusing device, never heard of it.
        EXPECT_EQ(rig.received(0), (std::vector<json>{json(first), json(second), json(first)}));
        // The call log includes refused calls, so b shows the same three entries whether or not it
        // accepts the restore. What a device really holds is read through kept.
        EXPECT_EQ(rig.received(1), (std::vector<json>{json(first), json(second), json(first)}));
        EXPECT_EQ(rig.received(2), (std::vector<json>{json(first)}));
        // This holds for b even when the restore is refused: b never took the second list, so the
        // first one is still in place.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rig.kept(i), json(first)) << "device " << i;
        const auto warned = log.text().find("Failed to restore previous multi-device calibration on device '" + idB +
                                            "': store locked",
                                            mark) != std::string::npos;
        EXPECT_EQ(warned, restoreFails);
    }
}

TEST(MultiDeviceCalibrationSetup, ADeviceWhoseOwnOriginDisagreesStopsTheListBeforeAnyDeviceHearsOfIt) {
    // Edits a copy of the profile's calibration. With socket 0 gone, the lowest socket left is
    // CAM_B, which moves the origin of this QRNC2 device from CAM_A to CAM_B.
    auto withoutCamA = profileFirmware("qrnc2-rig-b").at("calibration");
    dropCamera(withoutCamA, 0);  // holds CAM_B and CAM_C only

    auto qrnc4 = profileFirmware("qrnc4-stereo").at("calibration");
    auto cyclic = qrnc4;
    // These two links make CAM_A and CAM_B name each other, so a walk from either has no root. The
    // copy leaves qrnc4 intact for the dangling variant.
    linkCamera(cyclic, 0, 1);
    linkCamera(cyclic, 1, 0);
    auto dangling = qrnc4;
    linkCamera(dangling, 2, 3);  // CAM_D is not in the calibration
    const std::string idQrnc4 = emulator::DeviceProfile::load("qrnc4-stereo").deviceId;

    // The second device joins qrnc2-rig-a in the rig; socket is the origin camera that the graph
    // claims for it, and error is the full text expected.
    struct Case {
        const char* name;
        RigDevice second;
        std::string secondId;
        S socket;
        std::string error;
    };
    // In the "not calibrated" case CAM_A also differs from the resolved origin CAM_B, yet the
    // missing socket is reported, so that check comes before the comparison. The case without
    // calibration nulls both the user and the factory entry, so that neither can stand in for the
    // other.
    const std::vector<Case> cases = {
        {"QRNC2 origin is the lowest socket", {"qrnc2-rig-b"}, idB, S::CAM_B,
         "Multi-device calibration local origin mismatch for device '" + idB +
             "': graph expects socket CAM_B, local calibration resolves to CAM_A (lowest-id socket)."},
        {"QRNC2 holding CAM_B and CAM_C", {"qrnc2-rig-b", {{"calibration", withoutCamA}}}, idB, S::CAM_C,
         "Multi-device calibration local origin mismatch for device '" + idB +
             "': graph expects socket CAM_C, local calibration resolves to CAM_B (lowest-id socket)."},
        {"QRNC2 socket not calibrated", {"qrnc2-rig-b", {{"calibration", withoutCamA}}}, idB, S::CAM_A,
         "Multi-device calibration requires local calibration socket CAM_A on device '" + idB + "'."},
        {"no calibration at all", {"qrnc2-rig-b", {{"calibration", nullptr}, {"factoryCalibration", nullptr}}}, idB,
         S::CAM_A, "Multi-device calibration requires local calibration data for device '" + idB + "'."},
        {"QRNC4 chain", {"qrnc4-stereo"}, idQrnc4, S::CAM_B,
         "Multi-device calibration local origin mismatch for device '" + idQrnc4 +
             "': graph expects socket CAM_B, local calibration resolves to CAM_A (extrinsics chain root)."},
        {"QRNC4 cycle", {"qrnc4-stereo", {{"calibration", cyclic}}}, idQrnc4, S::CAM_A,
         "Cyclic extrinsics detected in device calibration data."},
        {"QRNC4 link to a missing socket", {"qrnc4-stereo", {{"calibration", dangling}}}, idQrnc4, S::CAM_C,
         "Invalid camera link detected at camera CAM_D in the calibration data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per case gives empty call logs and a pipeline without a list, so the checks
        // below cannot pass or fail because of an earlier case.
        CalibrationRig rig({{"qrnc2-rig-a"}, c.second}, 2);
        rig.pipeline->build();
        const std::vector<MultiDeviceExtrinsics> list = {
            graphEdge(c.secondId, c.socket, idA, S::CAM_A, rotationZ(0.05), {0.1f, 0.0f, 0.0f})};
        EXPECT_EQ(errorOf([&] { rig.pipeline->setMultiDeviceCalibration(list); }), c.error);
        EXPECT_FALSE(rig.pipeline->getMultiDeviceCalibration());
        // Device a is covered too: the list must not reach it while the second device is still to
        // be refused, or the two would hold different states.
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(rig.received(i).empty()) << "device " << i;
    }

    // The same rule accepts the socket the calibration does resolve to itself.
    CalibrationRig rig({{"qrnc2-rig-a"}, {"qrnc2-rig-b", {{"calibration", withoutCamA}}}}, 2);
    rig.pipeline->build();
    const std::vector<MultiDeviceExtrinsics> list = {
        graphEdge(idB, S::CAM_B, idA, S::CAM_A, rotationZ(0.05), {0.1f, 0.0f, 0.0f})};
    // Same record as in the refused CAM_C and CAM_A cases; only the socket named by the graph
    // changes, to CAM_B, the lowest one held.
    EXPECT_NO_THROW(rig.pipeline->setMultiDeviceCalibration(list));
    EXPECT_EQ(rig.kept(1), json(list));
}

TEST(MultiDeviceCalibrationSetup, AnInvalidGraphChangesNothing) {
    CalibrationRig rig(CalibrationRig::rig("ab"), 2);
    const auto list = rigList("b");
    rig.pipeline->setMultiDeviceCalibration(list);
    auto looped = rigList("b");
    // The list already has the edge b to a, so adding a to b joins the same two devices again. The
    // differing rotation and translation do not matter; the pair is refused whichever way it is
    // written.
    looped.push_back(graphEdge(idA, S::CAM_A, idB, S::CAM_A, rotationZ(0.0), {0.1f, 0.0f, 0.0f}));
    // The rig is not built here, so the shape of the graph is checked at the call itself, while
    // the comparison with each device's calibration waits for a built pipeline.
    EXPECT_EQ(errorOf([&] { rig.pipeline->setMultiDeviceCalibration(looped); }),
              "Duplicate or reverse-duplicate multi-device extrinsics edge.");
    // The new list is checked before it replaces the old one, so the valid list survives the
    // refusal.
    EXPECT_EQ(asJson(rig.pipeline->getMultiDeviceCalibration()), json(list));
}

}  // namespace
}  // namespace tavk::test
