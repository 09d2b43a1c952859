// START on emulated rigs whose true device poses are known: the node's graph must reproduce
// them (rotation within 0.5 degrees, translation within 1 % of its length).

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "multidevice/EmulatedRig.hpp"

namespace tavk::test {
namespace {

using Command = beta::MultiDeviceCalibrationControl::Command;

// Copies the 4 by 4 transform, with its translation in metres, into OpenCV's fixed-size type,
// which the error measures below can invert and multiply.
cv::Matx44d matrixOf(const Extrinsics& e) {
    const auto m = e.getTransformationMatrix(false, LengthUnit::METER);
    cv::Matx44d out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out(i, j) = m[i][j];
    return out;
}

// The product a * inverse(b) is the identity when the two poses agree, so its rotation block holds
// just the difference. Rodrigues turns that block into an axis-angle vector whose length is the
// angle in radians, which gives one error figure whatever the axis. Translation plays no part in
// the result.
double rotationErrorDeg(const cv::Matx44d& a, const cv::Matx44d& b) {
    const cv::Matx44d d = a * b.inv();
    const cv::Matx33d r(d(0, 0), d(0, 1), d(0, 2), d(1, 0), d(1, 1), d(1, 2), d(2, 0), d(2, 1), d(2, 2));
    cv::Vec3d rvec;
    cv::Rodrigues(r, rvec);
    return cv::norm(rvec) * 180.0 / CV_PI;
}

// A failed ASSERT leaves only this helper, not the test that called it, so the restart test still
// goes on to its second run.
void expectTrueGraph(const EmulatedRig& rig, const beta::MultiDeviceCalibrationResult& result) {
    ASSERT_TRUE(result.passed) << result.info;
    ASSERT_TRUE(result.graph.has_value());
    ASSERT_EQ(result.graph->size(), rig.members.size() - 1);
    // The expected reference is found by comparing ids rather than by taking the first member,
    // because registration order must not matter.
    const RigMember* smallest = &rig.members.front();
    for (const auto& m : rig.members)
        if (m.deviceId < smallest->deviceId) smallest = &m;
    const RigMember& reference = *smallest;
    for (const auto& edge : *result.graph) {
        const RigMember* member = nullptr;
        for (const auto& m : rig.members)
            if (m.deviceId == edge.fromDeviceId) member = &m;
        ASSERT_NE(member, nullptr) << edge.fromDeviceId;
        EXPECT_EQ(edge.fromSocket, CameraBoardSocket::CAM_A);
        EXPECT_EQ(edge.extrinsics.toDeviceId, reference.deviceId);
        EXPECT_EQ(edge.extrinsics.toCameraSocket, CameraBoardSocket::CAM_A);
        const cv::Matx44d found = matrixOf(edge.extrinsics);
        const cv::Matx44d truth = rig.trueEdge(*member);
        EXPECT_LT(rotationErrorDeg(found, truth), 0.5) << edge.fromDeviceId;
        const cv::Vec3d foundT(found(0, 3), found(1, 3), found(2, 3));
        const cv::Vec3d trueT(truth(0, 3), truth(1, 3), truth(2, 3));
        // The bound scales with the distance: a true offset of 0.5 m allows an error below 5 mm.
        // As the comparison is strict, a true offset of zero could not pass.
        EXPECT_LT(cv::norm(foundT - trueT), 0.01 * cv::norm(trueT))
            << edge.fromDeviceId << ": found " << foundT << ", true " << trueT;
    }
    const auto handler = result.getHandler();
    ASSERT_TRUE(handler.has_value());
    EXPECT_EQ(handler->getDeviceSocket(reference.deviceId), CameraBoardSocket::CAM_A);
}

TEST(MultiDeviceRig, ThreeDevicesYieldTheirTruePoses) {
    EmulatedRig rig({"a", "b", "c"});
    rig.pipeline->start();
    rig.send(Command::START);
    const auto result = rig.nextResult();
    ASSERT_TRUE(result);
    expectTrueGraph(rig, *result);
}

// A guess between two devices that does not reach the reference says nothing about where they
// stand relative to it; a wrong one must not pull the solution away from the measurements.
TEST(MultiDeviceRig, GuessAwayFromTheReferenceDoesNotOverrideMeasurements) {
    EmulatedRig rig({"a", "b", "c"});
    MultiDeviceExtrinsics guess;
    // The guess joins the third member to the second with a quarter turn about z, so neither end
    // is the reference.
    guess.fromDeviceId = rig.members[2].deviceId;
    guess.fromSocket = CameraBoardSocket::CAM_A;
    guess.extrinsics.rotationMatrix = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    guess.extrinsics.translation = {150.0f, 0.0f, 0.0f};
    guess.extrinsics.toCameraSocket = CameraBoardSocket::CAM_A;
    guess.extrinsics.toDeviceId = rig.members[1].deviceId;
    rig.node->setInitialGuess(guess);
    rig.pipeline->start();
    rig.send(Command::START);
    const auto result = rig.nextResult();
    ASSERT_TRUE(result);
    expectTrueGraph(rig, *result);
}

TEST(MultiDeviceRig, TwoDevicesAndRestart) {
    EmulatedRig rig({"b", "a"}, 4);
    rig.pipeline->start();
    rig.send(Command::START);
    auto result = rig.nextResult();
    ASSERT_TRUE(result);
    // The reference is the smallest id, "a", although "b" was registered first.
    expectTrueGraph(rig, *result);
    // The pipeline keeps running between the two rounds; the second START must yield a full graph
    // again, not a remnant of the first.
    rig.send(Command::RESET);
    rig.send(Command::START);
    result = rig.nextResult();
    ASSERT_TRUE(result);
    expectTrueGraph(rig, *result);
}

}  // namespace
}  // namespace tavk::test
