// The MultiDeviceCalibration node's configuration: setter checks and what they store, the idle
// rule, camera registration and the helpers that turn initial guesses and library poses into
// transforms between devices.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/multidevice/MultiDevicePoses.hpp"
#include "multidevice/GraphFixtures.hpp"
#include "multidevice/NodeFixtures.hpp"
#include "support/ErrorText.hpp"
#include "vrnf/VernierFit.hpp"

namespace tavk::test {
namespace {

using beta::node::detail::PairwiseDeviceTransform;
using beta::node::detail::Transform4;

// Every setter call in the table must throw and leave the configuration untouched. The pipeline is
// never started, so the rule that settings change only while idle does not interfere.
TEST(MultiDeviceNodeSettings, SetterChecks) {
    NodeBench bench;
    auto& node = *bench.node;
    // Created directly and not with bench.camera, which would register it and break the later
    // check that no camera was stored.
    auto& relay = *bench.pipeline.create<FrameRelay>();
    EXPECT_EQ(node.getSampleCount(), 10u);
    EXPECT_STREQ(node.getName(), "MultiDeviceCalibration");
    EXPECT_TRUE(node.runOnHost());

    // A valid guess; each copy below breaks one field, so its error has one possible cause.
    MultiDeviceExtrinsics guess = graphEdge("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_A, rotationZ(0.1), {0.1f, 0, 0});
    auto badSocket = guess;
    badSocket.fromSocket = CameraBoardSocket::AUTO;
    auto badRotation = guess;
    badRotation.extrinsics.rotationMatrix[1][1] = 2.0f;
    auto loop = guess;
    loop.extrinsics.toDeviceId = "D1";
    auto custom = guess;
    custom.extrinsics.lengthUnit = LengthUnit::CUSTOM;
    auto far = guess;
    far.extrinsics.translation.z = INFINITY;

    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    // The distance of 1e-44 mm is a positive, finite float and passes the range check, but a
    // thousandth of it lies below the smallest subnormal, about 1.4e-45, and becomes 0 m; the
    // value is therefore checked again after conversion. The relay is refused by addCamera(output)
    // because that overload needs a Camera node; the other one takes the ID and socket from the
    // caller.
    const std::vector<Case> cases{
        {"sample count 0", [&] { node.setSampleCount(0); }, "MultiDeviceCalibration sampleCount must be at least 1, got 0"},
        {"camera without id", [&] { node.addCamera("", CameraBoardSocket::CAM_A, relay.out); },
         "MultiDeviceCalibration camera device ID must not be empty"},
        {"camera on AUTO", [&] { node.addCamera("D1", CameraBoardSocket::AUTO, relay.out); },
         "MultiDeviceCalibration camera socket must be concrete, got AUTO"},
        {"not a Camera node", [&] { node.addCamera(relay.out); },
         "MultiDeviceCalibration::addCamera(output) needs an output of a Camera node, got 'FrameRelay'; use "
         "addCamera(deviceId, socket, output) for other outputs"},
        {"distance on one device", [&] { node.setKnownDistance("D1", CameraBoardSocket::CAM_A, "D1", CameraBoardSocket::CAM_B, 1, LengthUnit::METER); },
         "MultiDeviceCalibration known distance must connect different devices"},
        {"distance without id", [&] { node.setKnownDistance("", CameraBoardSocket::CAM_A, "D1", CameraBoardSocket::CAM_B, 1, LengthUnit::METER); },
         "MultiDeviceCalibration known-distance device IDs must not be empty"},
        {"distance on AUTO", [&] { node.setKnownDistance("D1", CameraBoardSocket::AUTO, "D2", CameraBoardSocket::CAM_B, 1, LengthUnit::METER); },
         "MultiDeviceCalibration known-distance sockets must be concrete"},
        {"distance in CUSTOM", [&] { node.setKnownDistance("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, 1, LengthUnit::CUSTOM); },
         "MultiDeviceCalibration known distance uses unsupported CUSTOM length units"},
        {"negative distance", [&] { node.setKnownDistance("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, -1, LengthUnit::METER); },
         "MultiDeviceCalibration known distance must be finite and positive, got -1"},
        {"distance underflows", [&] { node.setKnownDistance("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, 1e-44f, LengthUnit::MILLIMETER); },
         "MultiDeviceCalibration known distance conversion produced an invalid value"},
        {"stereo pair on one socket", [&] { node.setStereoPair("D1", CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_B); },
         "MultiDeviceCalibration stereo pair must contain two different sockets"},
        {"stereo pair without id", [&] { node.setStereoPair("", CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C); },
         "MultiDeviceCalibration stereo-pair device ID must not be empty"},
        {"guess on AUTO", [&] { node.setInitialGuess(badSocket); },
         "MultiDeviceCalibration initial guess sockets must be concrete, got AUTO -> CAM_A"},
        {"guess to itself", [&] { node.setInitialGuess(loop); }, "MultiDeviceCalibration initial guess must connect different devices"},
        {"guess in CUSTOM", [&] { node.setInitialGuess(custom); }, "MultiDeviceCalibration initial guess uses unsupported CUSTOM length units"},
        {"guess far away", [&] { node.setInitialGuess(far); }, "MultiDeviceCalibration initial guess translation must be finite"},
        {"calibration without id", [&] { node.setDeviceCalibration("", CalibrationHandler()); },
         "MultiDeviceCalibration device calibration needs a non-empty device ID"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOfType<std::runtime_error>(c.call), c.message) << c.name;
    // Kept out of the table because a bad rotation is refused with std::invalid_argument, while
    // the table expects std::runtime_error.
    EXPECT_EQ(errorOfType<std::invalid_argument>([&] { node.setInitialGuess(badRotation); }),
              "MultiDeviceCalibration initial guess rotation must be a finite proper rigid rotation");

    // Nothing refused was stored.
    const auto& impl = node.getImpl();
    EXPECT_TRUE(impl.cameras.empty());
    EXPECT_TRUE(impl.knownDistances.empty());
    EXPECT_TRUE(impl.stereoPairs.empty());
    EXPECT_TRUE(impl.initialGuesses.empty());
    EXPECT_TRUE(impl.deviceCalibrations.empty());
    EXPECT_FALSE(node.inputs.has("camera_D1_CAM_A"));
}

// Repeated calls behave in two ways: a camera registered twice is an error, while a distance,
// stereo pair or guess replaces the earlier entry with the same key. What counts as the same key
// differs between the setters.
TEST(MultiDeviceNodeSettings, WhatTheSettersStore) {
    NodeBench bench;
    auto& node = *bench.node;
    bench.camera("D1", CameraBoardSocket::CAM_B);
    EXPECT_TRUE(node.inputs.has("camera_D1_CAM_B"));
    // The input holds two frames and does not block, so a slow node loses old frames instead of
    // holding up the cameras.
    EXPECT_EQ(node.inputs["camera_D1_CAM_B"].getMaxSize(), 2u);
    EXPECT_FALSE(node.inputs["camera_D1_CAM_B"].getBlocking());
    auto& relay = *bench.pipeline.create<FrameRelay>();
    EXPECT_EQ(errorOf([&] { node.addCamera("D1", CameraBoardSocket::CAM_B, relay.out); }),
              "MultiDeviceCalibration camera (D1, CAM_B) was already registered");

    // A distance belongs to a pair of ends in either order. The third call names the first pair
    // reversed, so it overwrites entry 0 in place, ends included, and the size stays 2. Entry 0
    // becomes 2 ft / 3.28084 = 0.6096 m; entry 1 is 120 mm = 0.12 m.
    node.setKnownDistance("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, 50, LengthUnit::CENTIMETER);
    node.setKnownDistance("D3", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, 120, LengthUnit::MILLIMETER);
    node.setKnownDistance("D2", CameraBoardSocket::CAM_B, "D1", CameraBoardSocket::CAM_A, 2, LengthUnit::FOOT);
    const auto& impl = node.getImpl();
    ASSERT_EQ(impl.knownDistances.size(), 2u);
    EXPECT_EQ(impl.knownDistances[0].deviceA, "D2");
    EXPECT_EQ(impl.knownDistances[0].socketA, CameraBoardSocket::CAM_B);
    EXPECT_FLOAT_EQ(impl.knownDistances[0].distance, 2.0f / 3.28084f);
    EXPECT_FLOAT_EQ(impl.knownDistances[1].distance, 0.12f);
    // The 50 cm value was overwritten above, so a second node is needed to see it stored as 0.5 m.
    NodeBench other;
    other.node->setKnownDistance("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_B, 50, LengthUnit::CENTIMETER);
    EXPECT_FLOAT_EQ(other.node->getImpl().knownDistances.at(0).distance, 0.5f);

    node.setStereoPair("D1", CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    // One pair is kept per device: CAM_D and CAM_E replace CAM_B and CAM_C although they share no
    // socket.
    node.setStereoPair("D1", CameraBoardSocket::CAM_D, CameraBoardSocket::CAM_E);
    ASSERT_EQ(impl.stereoPairs.size(), 1u);
    EXPECT_EQ(impl.stereoPairs[0].socketA, CameraBoardSocket::CAM_D);
    EXPECT_EQ(impl.stereoPairs[0].socketB, CameraBoardSocket::CAM_E);

    // A guess in the other direction between the same devices replaces the first.
    node.setInitialGuess(graphEdge("D1", CameraBoardSocket::CAM_A, "D2", CameraBoardSocket::CAM_A, rotationZ(0.1), {0.1f, 0, 0}));
    // The key is the pair of devices without their sockets, so D2 on CAM_B still replaces the
    // guess that had D2 on CAM_A. D1 uses CAM_A in both edges, as the handler's one-socket rule
    // demands.
    node.setInitialGuesses(beta::MultiDeviceCalibrationHandler(
        {graphEdge("D2", CameraBoardSocket::CAM_B, "D1", CameraBoardSocket::CAM_A, rotationZ(0.2), {0.2f, 0, 0}),
         graphEdge("D3", CameraBoardSocket::CAM_A, "D1", CameraBoardSocket::CAM_A, rotationZ(0.3), {0.3f, 0, 0})}));
    ASSERT_EQ(impl.initialGuesses.size(), 2u);
    EXPECT_EQ(impl.initialGuesses[0].fromDeviceId, "D2");
    EXPECT_EQ(impl.initialGuesses[1].fromDeviceId, "D3");

    node.setSampleCount(3);
    EXPECT_EQ(node.getSampleCount(), 3u);
}

// Starting from the identity leaves the last row at 0 0 0 1 while the loops fill in R and t.
// Values are rounded to float, so comparisons need a tolerance.
Transform4 transformOf(const cv::Vec3d& rvec, const cv::Vec3d& t) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    Transform4 m = beta::node::detail::identityTransform();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(r(i, j));
        m[i][3] = static_cast<float>(t[i]);
    }
    return m;
}

cv::Matx44d cvOf(const Transform4& m) {
    cv::Matx44d out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out(i, j) = m[i][j];
    return out;
}

// An entry maps the reference's coordinates into the device's, whichever way the guess was given.
// For C that means A to B with `ab`, then B to C with the inverse of `cb`.
TEST(MultiDeviceNodeSettings, ReferenceRelativeTransforms) {
    using beta::node::detail::makeReferenceRelativeTransforms;
    const auto ab = transformOf({0.1, -0.2, 0.05}, {0.3, 0.0, -0.1});   // A -> B
    const auto cb = transformOf({0.0, 0.3, 0.0}, {-0.2, 0.1, 0.0});      // C -> B
    const auto ed = transformOf({0.2, 0.0, -0.1}, {0.0, 0.4, 0.1});      // E -> D
    // B -> A given as A -> B: B's entry is the transform itself; C chains through B.
    const auto mapped = makeReferenceRelativeTransforms("A", {{"C", "B", cb}, {"A", "B", ab}});
    // B, C and, as the third, the reference itself. C's edge is listed before the one that ties B
    // to A, so the result must not depend on the order.
    ASSERT_EQ(mapped.size(), 3u);
    expectTransformNear(cvOf(mapped.at("B")), cvOf(ab), 1e-6);
    expectTransformNear(cvOf(mapped.at("C")), cvOf(cb).inv() * cvOf(ab), 1e-5);

    // A group that never reaches the reference: its first from-device stands at the identity.
    const auto apart = makeReferenceRelativeTransforms("A", {{"E", "D", ed}});
    // These transforms are relative to E and not to A, so they say nothing about where the group
    // stands in A's frame.
    expectTransformNear(cvOf(apart.at("E")), cv::Matx44d::eye(), 1e-6);
    expectTransformNear(cvOf(apart.at("D")), cvOf(ed), 1e-6);
}

// initialPoses keeps the guesses that chain to the reference and converts them to the library's
// rotation-vector form; unlike makeReferenceRelativeTransforms it drops separate groups instead of
// placing them at the identity.
TEST(MultiDeviceNodeSettings, OnlyGuessesChainedToTheReferenceAreSent) {
    using beta::node::detail::initialPoses;
    vrnf::VernierFit library;
    const std::map<std::string, std::shared_ptr<vrnf::Device>> devices{
        {"A", library.addDevice()}, {"B", library.addDevice()}, {"C", library.addDevice()}, {"D", library.addDevice()}};
    const auto cb = transformOf({0.0, 0.3, 0.0}, {-0.2, 0.1, 0.0});
    const auto da = transformOf({0.1, 0.0, 0.2}, {0.5, -0.1, 0.05});
    // C -> B never reaches A: sending C at A's pose would be a made-up start.
    const auto poses = initialPoses("A", {{"C", "B", cb}, {"D", "A", da}}, devices);
    // D alone gets a pose: B and C are cut off from A, and the reference itself is left out.
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].device, devices.at("D"));
    // D's pose maps A's coordinates into D's: the inverse of D -> A.
    cv::Matx33d r;
    cv::Rodrigues(cv::Vec3d(poses[0].rvec[0], poses[0].rvec[1], poses[0].rvec[2]), r);
    const auto expected = cvOf(da).inv();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(poses[0].tvec[i], expected(i, 3), 1e-5);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), expected(i, j), 1e-5);
    }
    // Without a usable guess the list is empty; that is not an error.
    EXPECT_TRUE(initialPoses("A", {{"C", "B", cb}}, devices).empty());
}

// The library pose maps reference coordinates into the device's, and the edge goes from the device
// to the reference, so the conversion is an inversion. Without rotation that merely negates the
// offset: 0.1 becomes -0.1.
TEST(MultiDeviceNodeSettings, LibraryPoseBecomesEdgeToReference) {
    using beta::node::detail::poseToReferenceExtrinsics;
    vrnf::MultiDevicePose shifted;
    shifted.tvec = {0.1, 0.0, 0.0};
    const auto edge = poseToReferenceExtrinsics(shifted, CameraBoardSocket::CAM_A, "A1");
    expectTransformNear(toCv(edge), cvOf(transformOf({0, 0, 0}, {-0.1, 0, 0})), 1e-7);
    EXPECT_EQ(edge.toDeviceId, "A1");
    EXPECT_EQ(edge.toCameraSocket, CameraBoardSocket::CAM_A);
    EXPECT_EQ(edge.lengthUnit, LengthUnit::METER);

    // With a rotation the inverse offset is -R^T t and no longer -t, so this case catches a
    // conversion that negates the offset without rotating it.
    vrnf::MultiDevicePose turned;
    turned.rvec = {0.05, -0.3, 0.1};
    turned.tvec = {0.25, -0.02, 0.07};
    expectTransformNear(toCv(poseToReferenceExtrinsics(turned, CameraBoardSocket::CAM_B, "A1")),
                        cvOf(transformOf({0.05, -0.3, 0.1}, {0.25, -0.02, 0.07})).inv(), 1e-6);
}

}  // namespace
}  // namespace tavk::test
