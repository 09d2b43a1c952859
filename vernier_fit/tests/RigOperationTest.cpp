// The multi-device operation of the facade: request checks and their codes, frame names, the
// chaining of the solver's tree into poses, and the accuracy on an injected three-device rig,
// checked against the true poses and against OpenCV's solvePnP with the true intrinsics.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "RigTestSupport.hpp"
#include "facade/MultiDeviceRequest.hpp"
#include "solvers/RigSolver.hpp"
#include "vrnf/ErrorCodes.hpp"

namespace vrnf {
namespace {

using test::InjectedRig;

/// Devices D1, D2, D3 with two sensors each, registered but without measurements.
InjectedRig threeDeviceRig() {
    InjectedRig rig;
    test::addThreeDevices(rig);
    rig.registerAll();
    return rig;
}

MultiDeviceCalibrationRequest requestFor(const InjectedRig& rig) {
    MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;
    return request;
}

struct RequestCase {
    const char* name;
    void (*edit)(MultiDeviceCalibrationRequest& request, const InjectedRig& rig);
    uint32_t code;
};

TEST(MultiDeviceCalibrationRequest, EachBrokenRuleGivesItsCode) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const RequestCase cases[] = {
        {"no reference device", [](auto& r, const auto&) { r.referenceDevice = nullptr; }, 0xED000},
        {"one sensor", [](auto& r, const auto&) { r.sensors.resize(1); }, 0xED000},
        {"performance mode 6", [](auto& r, const auto&) { r.performanceMode = static_cast<PerformanceMode>(6); }, 0xED000},
        {"sensors of one device", [](auto& r, const auto&) { r.sensors.resize(2); }, 0xED001},
        {"reference owns none",
         [](auto& r, const auto& rig) { r.sensors.erase(r.sensors.begin(), r.sensors.begin() + 2); (void)rig; }, 0xED001},
        {"same handle twice", [](auto& r, const auto&) { r.sensors.push_back(r.sensors[3]); }, 0xED002},
        {"two handles of one sensor",
         [](auto& r, const auto&) { r.sensors.push_back(std::make_shared<const CameraSensorHandle>(*r.sensors[3])); }, 0xED002},
        {"empty handle", [](auto& r, const auto&) { r.sensors.push_back(nullptr); }, 0xED002},
        {"sensor of another facade",
         [](auto& r, const auto&) {
             VernierFit other;
             const double zero[3] = {0, 0, 0};
             const double matrix[9] = {800, 0, 640, 0, 800, 400, 0, 0, 1};
             r.sensors.push_back(other.addSensor(other.addDevice(),
                                                 std::make_shared<const CameraCalibrationHandle>(zero, zero, matrix, PerspectiveDistortion{}),
                                                 Resolution{1280, 800}));
         },
         0xED002},
        {"known distance 0", [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[0], r.sensors[2], 0.0}); }, 0xED004},
        {"known distance negative", [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[0], r.sensors[2], -0.5}); }, 0xED004},
        {"known distance NaN", [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[0], r.sensors[2], nan}); }, 0xED004},
        {"known distance infinite", [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[0], r.sensors[2], inf}); }, 0xED004},
        {"known distance to itself", [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[0], r.sensors[0], 0.5}); }, 0xED004},
        {"guess for the reference",
         [](auto& r, const auto& rig) { r.initialGuesses.push_back({rig.devices[0].device, {}, {}}); }, 0xED004},
        {"two guesses for one device",
         [](auto& r, const auto& rig) {
             r.initialGuesses.push_back({rig.devices[1].device, {}, {0.6, 0, 0}});
             r.initialGuesses.push_back({rig.devices[1].device, {}, {0.6, 0, 0}});
         },
         0xED004},
        {"guess not finite",
         [](auto& r, const auto& rig) { r.initialGuesses.push_back({rig.devices[1].device, {nan, 0, 0}, {}}); }, 0xED004},
        {"stereo pair of an unlisted sensor",
         [](auto& r, const auto&) {
             const auto outside = r.sensors.back();
             r.sensors.pop_back();
             r.stereoPairs.push_back({outside, r.sensors[4]});
         },
         0xED004},
        // The operation takes a distance between two sensors of one device; the solver only
        // takes distances between devices and refuses it. The caller sees the solver's code.
        {"known distance within one device",
         [](auto& r, const auto&) { r.knownDistances.push_back({r.sensors[2], r.sensors[3], 0.075}); }, 0xED004},
    };
    InjectedRig rig = threeDeviceRig();
    for(const RequestCase& c : cases) {
        MultiDeviceCalibrationRequest request = requestFor(rig);
        c.edit(request, rig);
        const auto result = rig.facade.findMultiDeviceCalibration(request);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_FALSE(result.value.referenceDevice) << c.name;
        EXPECT_TRUE(result.value.poses.empty()) << c.name;
    }
    EXPECT_EQ(getStringFromErrCode(0xED004), "Invalid multi-device calibration constraint");
}

TEST(MultiDeviceCalibrationRequest, CheckedRequestPassesOnTheRulesLeftToTheSolver) {
    InjectedRig rig = threeDeviceRig();
    MultiDeviceCalibrationRequest request = requestFor(rig);
    // Within one device: the operation's own rules accept it.
    request.knownDistances.push_back({request.sensors[2], request.sensors[3], 0.075});
    // Second sensor on another device than the first: not compared here.
    request.stereoPairs.push_back({request.sensors[2], request.sensors[4]});
    // A rotation vector of norm 1e-16 is no rotation at all.
    request.initialGuesses.push_back({rig.devices[1].device, {1e-16, 0, 0}, {0.6, 0.0, 0.1}});
    const auto problem = makeRigProblem(*detail::FacadeAccess::world(rig.facade), request);
    ASSERT_EQ(problem.code, 0u);
    ASSERT_EQ(problem.value.initialGuesses.size(), 1u);
    const RigFrameTransform& guess = problem.value.initialGuesses[0];
    EXPECT_EQ(guess.fromFrame, "0-reference");
    EXPECT_EQ(guess.toFrame, "1-device-1");
    EXPECT_EQ(guess.transform.rotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(guess.transform.translation, (std::array<double, 3>{0.6, 0.0, 0.1}));
    EXPECT_EQ(problem.value.stereoPairs.at(0).deviceFrame, "1-device-1");
}

// Sensors [a on D1, b on D2, c on D1, d on D3].
TEST(MultiDeviceCalibrationRequest, FramesNamedByFirstAppearanceWithTheReferenceFirst) {
    InjectedRig rig = threeDeviceRig();
    const auto& d = rig.devices;
    MultiDeviceCalibrationRequest request;
    request.sensors = {d[0].sensors[0].handle, d[1].sensors[0].handle, d[0].sensors[1].handle, d[2].sensors[0].handle};
    request.referenceDevice = d[0].device;
    const auto& store = *detail::FacadeAccess::world(rig.facade);
    auto problem = makeRigProblem(*detail::FacadeAccess::world(rig.facade), request);
    (void)store;
    ASSERT_EQ(problem.code, 0u);
    ASSERT_EQ(problem.value.devices.size(), 3u);
    EXPECT_EQ(problem.value.devices[0].frameName, "0-reference");
    EXPECT_EQ(problem.value.devices[1].frameName, "1-device-1");
    EXPECT_EQ(problem.value.devices[2].frameName, "1-device-2");
    ASSERT_EQ(problem.value.devices[0].sensors.size(), 2u);
    EXPECT_EQ(problem.value.devices[0].sensors[0].frameName, "sensor-0");
    EXPECT_EQ(problem.value.devices[0].sensors[1].frameName, "sensor-2");
    EXPECT_EQ(problem.value.devices[0].sensors[1].handle, d[0].sensors[1].handle);
    EXPECT_EQ(problem.value.devices[1].sensors[0].frameName, "sensor-1");
    EXPECT_EQ(problem.value.devices[2].sensors[0].frameName, "sensor-3");

    request.referenceDevice = d[1].device;
    problem = makeRigProblem(*detail::FacadeAccess::world(rig.facade), request);
    ASSERT_EQ(problem.code, 0u);
    EXPECT_EQ(problem.value.devices[0].frameName, "1-device-0");
    EXPECT_EQ(problem.value.devices[1].frameName, "0-reference");
    EXPECT_EQ(problem.value.devices[2].frameName, "1-device-2");

    // Byte-wise order: the reference first, then device 10 before device 2.
    EXPECT_LT(referenceFrameName, deviceFrameName(0));
    EXPECT_LT(deviceFrameName(10), deviceFrameName(2));
    EXPECT_EQ(deviceFrameName(10), "1-device-10");
}

TEST(MultiDeviceCalibrationResult, TreeThatLeavesADeviceUnreachedFails) {
    InjectedRig rig = threeDeviceRig();
    const MultiDeviceCalibrationRequest request = requestFor(rig);
    const auto problem = makeRigProblem(*detail::FacadeAccess::world(rig.facade), request);
    ASSERT_EQ(problem.code, 0u);
    DetailedMultiDeviceCalibrationResult tree;
    tree.success = true;
    tree.componentStatistics = {{0.9, 0.001}};
    // Pose of D2 = 0.6 m along x; D3 hangs off D2 by 0.2 m.
    Eigen::Matrix4d d2 = Eigen::Matrix4d::Identity();
    d2(0, 3) = 0.6;
    Eigen::Matrix4d d3FromD2 = Eigen::Matrix4d::Identity();
    d3FromD2(1, 3) = 0.2;
    tree.edges = {{"1-device-1", "0-reference", toRigidTransform(d2.inverse())},
                  {"1-device-2", "1-device-1", toRigidTransform(d3FromD2)}};
    const auto chained = posesFromRigTree(request, problem.value, tree);
    ASSERT_EQ(chained.code, 0u);
    ASSERT_EQ(chained.value.poses.size(), 3u);
    EXPECT_EQ(chained.value.poses[0].tvec, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(chained.value.poses[0].rvec, (std::array<double, 3>{0, 0, 0}));
    EXPECT_NEAR(chained.value.poses[1].tvec[0], 0.6, 1e-12);
    // P_D3 = (D3 -> D2)^-1 * P_D2
    EXPECT_NEAR(chained.value.poses[2].tvec[0], 0.6, 1e-12);
    EXPECT_NEAR(chained.value.poses[2].tvec[1], -0.2, 1e-12);
    EXPECT_DOUBLE_EQ(chained.value.meanInlierRatio, 0.9);

    // The same number of edges, but D3 is never reached: failed though the solver succeeded.
    tree.edges[1] = {"1-device-1", "0-reference", toRigidTransform(d2.inverse())};
    EXPECT_EQ(posesFromRigTree(request, problem.value, tree).code, 0xED005u);
    tree.edges.pop_back();
    EXPECT_EQ(posesFromRigTree(request, problem.value, tree).code, 0xED005u);
}

/// Camera transform (reference into camera) of one sensor found by OpenCV's solvePnP from the
/// scene points it sees, with its true intrinsics and 0.5 px noise.
Eigen::Matrix4d solvePnPPeer(const InjectedRig& rig, std::size_t d, std::size_t s) {
    cv::RNG random(77);
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    while(object.size() < 300) {
        const Eigen::Vector3d X(random.uniform(-1.5, 1.5), random.uniform(-1.0, 1.0), random.uniform(1.2, 3.0));
        const auto p = rig.pixel(d, s, X);
        if(!p) continue;
        object.emplace_back(X.x(), X.y(), X.z());
        image.push_back(*p + cv::Point2d(random.gaussian(0.5), random.gaussian(0.5)));
    }
    cv::Mat rvec;
    cv::Mat tvec;
    EXPECT_TRUE(cv::solvePnP(object, image, cv::Mat(rig.devices[d].sensors[s].cameraMatrix), cv::noArray(), rvec, tvec));
    return test::rigTransform(Eigen::Vector3d(rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2)),
                              Eigen::Vector3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)));
}

// Three devices of two sensors, ten samples of 300 matches with 0.5 px noise.
TEST(MultiDeviceCalibrationAccuracy, InjectedThreeDeviceRigWithinHalfADegreeAndOnePercent) {
    InjectedRig rig = threeDeviceRig();
    rig.inject({});
    const MultiDeviceCalibrationRequest request = requestFor(rig);
    const auto result = rig.facade.findMultiDeviceCalibration(request);
    ASSERT_EQ(result.code, 0u) << getStringFromErrCode(result.code);
    EXPECT_EQ(result.value.referenceDevice, rig.devices[0].device);
    ASSERT_EQ(result.value.poses.size(), 3u);
    EXPECT_EQ(result.value.poses[0].device, rig.devices[0].device);
    EXPECT_EQ(result.value.poses[0].rvec, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(result.value.poses[0].tvec, (std::array<double, 3>{0, 0, 0}));
    // 0.5 px noise on both sides against a 0.8 px (0.001) epipolar threshold.
    EXPECT_GT(result.value.meanInlierRatio, 0.7);
    EXPECT_LT(result.value.meanSampsonError, 0.005);
    for(std::size_t d = 1; d < 3; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(result.value.poses[d].device, rig.devices[d].device);
        const Eigen::Matrix4d pose = test::matrixOfPose(result.value.poses[d]);
        const test::PoseError truth = test::poseError(pose, rig.devices[d].pose);
        EXPECT_LT(truth.degrees, 0.5);
        EXPECT_LT(truth.translationShare, 0.01);
        // Each sensor's camera as the rig places it, against solvePnP's from the scene.
        for(std::size_t s = 0; s < 2; ++s) {
            const Eigen::Matrix4d camera = rig.devices[d].sensors[s].extrinsics * pose;
            const Eigen::Matrix4d peer = solvePnPPeer(rig, d, s);
            EXPECT_LT(test::poseError(camera, peer).degrees, 0.5);
            const Eigen::Vector3d centre = camera.inverse().topRightCorner<3, 1>();
            const Eigen::Vector3d peerCentre = peer.inverse().topRightCorner<3, 1>();
            EXPECT_LT((centre - peerCentre).norm(), 0.01 * peerCentre.norm() + 0.005);
        }
    }
}

}  // namespace
}  // namespace vrnf

namespace vrnf {
namespace {

/// The three-device rig with one sensor per device: nothing but the known distances from the
/// reference camera fixes the scale, and no triangulation gives metric poses.
test::InjectedRig singleSensorRig() {
    test::InjectedRig rig;
    test::addThreeDevices(rig);
    for(auto& device : rig.devices) device.sensors.resize(1);
    rig.registerAll();
    test::InjectionOptions options;
    options.samples = 4;
    rig.inject(options);
    return rig;
}

void expectTruePoses(const test::InjectedRig& rig, const Result<MultiDeviceCalibrationResult>& result) {
    ASSERT_EQ(result.code, 0u) << getStringFromErrCode(result.code);
    ASSERT_EQ(result.value.poses.size(), rig.devices.size());
    for(std::size_t d = 1; d < rig.devices.size(); ++d) {
        const test::PoseError error = test::poseError(test::matrixOfPose(result.value.poses[d]), rig.devices[d].pose);
        EXPECT_LT(error.degrees, 0.5) << "device " << d;
        EXPECT_LT(error.translationShare, 0.01) << "device " << d;
    }
}

// A device whose starting pose was made up (the identity: on top of the reference camera, as
// a caller anchoring a group of guesses that never reaches the reference would send it) must
// not override what the matches measure.
TEST(MultiDeviceCalibrationGuesses, MadeUpStartDoesNotOverrideMeasuredPoses) {
    test::InjectedRig rig = singleSensorRig();
    MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;
    for(std::size_t d = 1; d < 3; ++d) {
        request.knownDistances.push_back(
            {request.sensors[0], request.sensors[d], rig.devices[d].pose.inverse().topRightCorner<3, 1>().norm()});
    }
    expectTruePoses(rig, rig.facade.findMultiDeviceCalibration(request));

    request.initialGuesses.push_back({rig.devices[2].device, {0, 0, 0}, {0, 0, 0}});
    expectTruePoses(rig, rig.facade.findMultiDeviceCalibration(request));
}

}  // namespace
}  // namespace vrnf
