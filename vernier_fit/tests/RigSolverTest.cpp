// The rig solver's stages and outcomes on small hand-made stores: validation codes, which
// sensor pairs give edges, scale from a known distance, components that cannot be solved.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "RigTestSupport.hpp"
#include "facade/MultiDeviceRequest.hpp"
#include "solvers/RigSolver.hpp"

namespace vrnf {
namespace {

using test::InjectedRig;
using test::placedAt;

// Gives the tests the world behind the rig's facade, so they can add measurement pairs to it
// directly and call the solver's stages one at a time without going through a request.
const std::shared_ptr<World>& storeOf(const InjectedRig& rig) { return detail::FacadeAccess::world(rig.facade); }

/// A rig of `devices` devices with `sensorsEach` sensors each, the second device 0.5 m right.
InjectedRig smallRig(std::size_t devices, std::size_t sensorsEach) {
    InjectedRig rig;
    for(std::size_t d = 0; d < devices; ++d) {
        test::InjectedDevice device;
        // Device 0 gets zero rotation and zero offset, which suits its role as reference in
        // problemOf. The others turn and shift with their index: device 2 has the rotation vector
        // (0, -0.1, 0.02) and its centre at (1.0, 0.04, 0).
        device.pose = placedAt(Eigen::Vector3d(0.0, -0.05 * static_cast<double>(d), 0.01 * static_cast<double>(d)),
                               Eigen::Vector3d(0.5 * static_cast<double>(d), 0.02 * static_cast<double>(d), 0.0));
        device.sensors = test::stereoSensors();
        // With sensorsEach = 1 only the first sensor of the stereo set stays, which leaves the
        // device without a baseline of its own.
        device.sensors.resize(sensorsEach);
        rig.devices.push_back(device);
    }
    rig.registerAll();
    return rig;
}

// Sets only the three fields that vary between these tests. A caller that needs more, such as a
// restriction to certain sensor pairs, edits the returned options before injecting.
test::InjectionOptions injection(uint32_t samples, std::size_t matches, double noisePx = 0.5) {
    test::InjectionOptions options;
    options.samples = samples;
    options.matches = matches;
    options.noisePx = noisePx;
    return options;
}

// Builds a problem from all sensors of the rig with device 0 as the reference. Tests then edit the
// returned problem to add distances or guesses, or to break a rule.
RigProblem problemOf(const InjectedRig& rig) {
    MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;
    Result<RigProblem> problem = makeRigProblem(*storeOf(rig), request);
    // EXPECT reports a failure but does not stop the test, so the value is returned even when the
    // code is not 0.
    EXPECT_EQ(problem.code, 0u);
    return problem.value;
}

/// `inliers` matches of scene points between sensor (0, 0) and (1, 0), then outliers up to
/// `total`, all at one timestamp.
void storeInliersAndOutliers(InjectedRig& rig, std::size_t inliers, std::size_t total) {
    // The fixed seed repeats the same scene on each run, which the exact inlier counts checked
    // later depend on.
    cv::RNG random(9);
    auto pointsA = std::make_shared<PointStorage>();
    auto pointsB = std::make_shared<PointStorage>();
    const Eigen::Matrix4d camA = rig.camera(0, 0);
    const Eigen::Matrix4d camB = rig.camera(1, 0);
    for(std::size_t i = 0; i < total; ++i) {
        if(i < inliers) {
            // The homogeneous 1 lets the 4x4 camera matrices apply directly. Depths of 3 to 6 keep
            // the points well in front of the rig, so the divisions by z below stay away from
            // zero.
            const Eigen::Vector4d X(random.uniform(-1.5, 1.5), random.uniform(-1.0, 1.0), random.uniform(3.0, 6.0), 1.0);
            const Eigen::Vector4d a = camA * X;
            const Eigen::Vector4d b = camB * X;
            pointsA->point->emplace_back(a.x() / a.z(), a.y() / a.z());
            pointsB->point->emplace_back(b.x() / b.z(), b.y() / b.z());
        } else {
            // The two sides are drawn independently in normalized coordinates, so no common scene
            // point links them. One may still fall near its epipolar line by chance, which is why
            // changing the seed or these ranges can change the inlier count.
            pointsA->point->emplace_back(random.uniform(-0.5, 0.5), random.uniform(-0.4, 0.4));
            pointsB->point->emplace_back(random.uniform(-0.5, 0.5), random.uniform(-0.4, 0.4));
        }
    }
    const auto sensorA = detail::HandleAccess::sensor(*rig.devices[0].sensors[0].handle);
    const auto sensorB = detail::HandleAccess::sensor(*rig.devices[1].sensors[0].handle);
    // The whole set goes in as one measurement pair, with both measurements at timestamp 1. The
    // point lists run in parallel: entry i of pointsA matches entry i of pointsB, so both must be
    // filled in step.
    storeOf(rig)->addMeasurementPair(std::make_shared<const Measurement>(nullptr, sensorA, 1),
                                     std::make_shared<const Measurement>(nullptr, sensorB, 1),
                                     std::make_shared<const MatchStorage>(nullptr, nullptr, pointsA, pointsB, nullptr, nullptr));
}

// Mode 2 trades accuracy for speed and mode 3 does the reverse: five times the iterations (400
// against 80) and a quarter of the Huber scale. Modes 0, 1, 4 and 5 share one middle setting, and
// 6 is invalid, which the first validation case below uses.
TEST(RigSolverSettings, IterationsAndHuberScalePerMode) {
    EXPECT_EQ(rigSolverSettings(2).maxIterations, 80);
    EXPECT_EQ(rigSolverSettings(2).huberScale, 0.002);
    EXPECT_EQ(rigSolverSettings(3).maxIterations, 400);
    EXPECT_EQ(rigSolverSettings(3).huberScale, 0.0005);
    for(uint32_t mode : {0u, 1u, 4u, 5u}) {
        EXPECT_EQ(rigSolverSettings(mode).maxIterations, 200);
        EXPECT_EQ(rigSolverSettings(mode).huberScale, 0.001);
        EXPECT_TRUE(rigSolverSettings(mode).valid);
    }
    EXPECT_FALSE(rigSolverSettings(6).valid);
}

// The edit is a plain function pointer, so the lambdas in the table cannot capture anything;
// whatever they need has to arrive through the two parameters.
struct ProblemCase {
    const char* name;
    void (*edit)(RigProblem& problem, const InjectedRig& rig);
    uint32_t code;
};

// Each case breaks one rule of a valid three-device problem.
TEST(RigSolverValidation, EachBrokenRuleGivesItsCode) {
    // The codes follow the part of the problem that is wrong: 0xED000 for the mode or device
    // count, 0xED001 for a device entry, 0xED002 for sensor identity, 0xED003 for extrinsics, and
    // 0xED004 for distances, guesses and stereo pairs.
    const ProblemCase cases[] = {
        {"performance mode 6", [](RigProblem& p, const InjectedRig&) { p.performanceMode = 6; }, 0xED000},
        {"one device", [](RigProblem& p, const InjectedRig&) { p.devices.resize(1); }, 0xED000},
        {"repeated frame name", [](RigProblem& p, const InjectedRig&) { p.devices[2].frameName = p.devices[1].frameName; }, 0xED001},
        {"null device", [](RigProblem& p, const InjectedRig&) { p.devices[1].device = nullptr; }, 0xED001},
        {"device without sensors", [](RigProblem& p, const InjectedRig&) { p.devices[1].sensors.clear(); }, 0xED001},
        {"handle under two devices",
         [](RigProblem& p, const InjectedRig&) { p.devices[2].sensors[0].handle = p.devices[1].sensors[0].handle; }, 0xED002},
        {"sensor of another device",
         [](RigProblem& p, const InjectedRig&) { std::swap(p.devices[1].sensors[0], p.devices[2].sensors[0]); }, 0xED002},
        {"repeated sensor frame",
         [](RigProblem& p, const InjectedRig&) { p.devices[1].sensors[1].frameName = p.devices[1].sensors[0].frameName; }, 0xED002},
        {"non-rigid extrinsics",
         [](RigProblem& p, const InjectedRig&) { p.devices[1].sensors[1].sensorExtrinsics.rotation[0] = 1.1; }, 0xED003},
        {"known distance on one device",
         [](RigProblem& p, const InjectedRig&) {
             // The length itself is acceptable. The entry is rejected because both handles belong
             // to device 1, so it says nothing about how two devices lie to each other.
             p.knownDistances.push_back({p.devices[1].sensors[0].handle, p.devices[1].sensors[1].handle, 0.075});
         },
         0xED004},
        {"known distance twice, either order",
         [](RigProblem& p, const InjectedRig&) {
             p.knownDistances.push_back({p.devices[0].sensors[0].handle, p.devices[1].sensors[0].handle, 0.5});
             // The same two sensors with their order reversed and an equal distance still count as
             // a repeat, so a known distance belongs to an unordered pair.
             p.knownDistances.push_back({p.devices[1].sensors[0].handle, p.devices[0].sensors[0].handle, 0.5});
         },
         0xED004},
        {"known distance NaN",
         [](RigProblem& p, const InjectedRig&) {
             // NaN compares false with everything, so a test like distance <= 0 would let it
             // through; this case holds the validation to rejecting it.
             p.knownDistances.push_back({p.devices[0].sensors[0].handle, p.devices[1].sensors[0].handle,
                                         std::numeric_limits<double>::quiet_NaN()});
         },
         0xED004},
        {"non-rigid guess",
         [](RigProblem& p, const InjectedRig&) {
             RigidTransform bent;
             // Changing a single off-diagonal entry cannot leave a rotation, because its
             // counterpart across the diagonal would have to change with it.
             bent.rotation[1] = 0.3;
             p.initialGuesses.push_back({p.devices[0].frameName, p.devices[1].frameName, bent});
         },
         0xED004},
        {"guess to an unknown frame",
         [](RigProblem& p, const InjectedRig&) { p.initialGuesses.push_back({p.devices[0].frameName, "1-device-9", {}}); },
         0xED004},
        {"second stereo pair of a device",
         [](RigProblem& p, const InjectedRig&) {
             const RigStereoPair pair{p.devices[1].frameName, p.devices[1].sensors[0].handle, p.devices[1].sensors[1].handle};
             // The pair joins two different sensors of device 1 and is sound by itself; listing it
             // twice is what breaks the rule.
             p.stereoPairs = {pair, pair};
         },
         0xED004},
        {"stereo pair across devices",
         [](RigProblem& p, const InjectedRig&) {
             p.stereoPairs.push_back({p.devices[1].frameName, p.devices[1].sensors[0].handle, p.devices[2].sensors[0].handle});
         },
         0xED004},
        {"stereo pair with coincident centres",
         [](RigProblem& p, const InjectedRig&) {
             // The copied extrinsics are still rigid, so 0xED003 does not apply. Both sensors now
             // share one centre, and a baseline of zero length cannot supply a scale.
             p.devices[1].sensors[1].sensorExtrinsics = p.devices[1].sensors[0].sensorExtrinsics;
             p.stereoPairs.push_back({p.devices[1].frameName, p.devices[1].sensors[0].handle, p.devices[1].sensors[1].handle});
         },
         0xED004},
    };
    // The edits index up to devices[2] and sensors[1], so the rig needs at least three devices
    // with two sensors each. No matches are injected, since validation comes before any use of
    // them.
    InjectedRig rig = smallRig(3, 2);
    const RigProblem valid = problemOf(rig);
    // The unedited problem has to pass first; otherwise a code below could come from the base
    // problem instead of the edit.
    EXPECT_EQ(validateRigProblem(*storeOf(rig), valid).code, 0u);
    for(const ProblemCase& c : cases) {
        // A fresh copy for each case keeps the edits from adding up.
        RigProblem problem = valid;
        c.edit(problem, rig);
        // Running the full solver rather than validateRigProblem also checks that the code is
        // passed on and that the result stays empty.
        const auto solved = solveRigCalibration(storeOf(rig), problem);
        EXPECT_EQ(solved.code, c.code) << c.name;
        EXPECT_TRUE(solved.value.edges.empty() && solved.value.componentStatistics.empty() && !solved.value.success);
    }
}

// The edge needs 8 matches, a pose recovered from at least 5 of them and an inlier ratio of
// at least 0.45.
TEST(RigPairEdges, MatchCountAndInlierRatioDecideWhetherAPairGivesAnEdge) {
    struct Case {
        std::size_t inliers;
        std::size_t total;
        bool edge;
    };
    // Seven of seven fails on count alone although its ratio is 1. Eight of eight meets the count
    // exactly. Nine of twenty is 0.45, right on the ratio limit and accepted, while eight of
    // twenty is 0.40 and rejected.
    const Case cases[] = {{7, 7, false}, {8, 8, true}, {9, 20, true}, {8, 20, false}};
    for(const Case& c : cases) {
        // A new rig for each case gives a new store, so matches from earlier cases do not join the
        // count.
        InjectedRig rig = smallRig(2, 1);
        storeInliersAndOutliers(rig, c.inliers, c.total);
        const RigProblem problem = problemOf(rig);
        const auto sensors = validateRigProblem(*storeOf(rig), problem);
        const std::vector<RigPairEdge> edges = findRigPairEdges(*storeOf(rig), sensors.value, problem);
        // This must be an ASSERT, because edges[0] is read right after it.
        ASSERT_EQ(edges.size(), c.edge ? 1u : 0u) << c.inliers << " of " << c.total;
        if(!c.edge) continue;
        EXPECT_EQ(edges[0].matchCount, c.total);
        EXPECT_EQ(edges[0].inlierCount, c.inliers);
        EXPECT_DOUBLE_EQ(edges[0].inlierRatio, static_cast<double>(c.inliers) / static_cast<double>(c.total));
        // The edge keeps the points of its inliers only, while matchCount still covers all
        // matches.
        EXPECT_EQ(edges[0].pointsA.size(), c.inliers);
        // Matches give the direction between two cameras but not the distance, so without a known
        // distance the translation is left at unit length.
        EXPECT_NEAR(edges[0].transform.col(3).head(3).norm(), 1.0, 1e-9);
    }
}

TEST(RigPairEdges, KnownDistanceFixesThatEdgesLengthOnly) {
    InjectedRig rig = smallRig(2, 2);
    rig.inject(injection(2, 60, 0.2));
    RigProblem problem = problemOf(rig);
    // The value 0.1 is deliberately unlike both the unit length and the device spacing of 0.5 m,
    // so an edge of that length can only have got it from this entry.
    problem.knownDistances.push_back({rig.devices[0].sensors[0].handle, rig.devices[1].sensors[1].handle, 0.1});
    const auto sensors = validateRigProblem(*storeOf(rig), problem);
    ASSERT_EQ(sensors.code, 0u);
    const std::vector<RigPairEdge> edges = findRigPairEdges(*storeOf(rig), sensors.value, problem);
    // Two sensors on each of two devices make 2 x 2 = 4 pairs across the devices; pairs within a
    // device give no edge.
    ASSERT_EQ(edges.size(), 4u);
    int scaled = 0;
    for(const RigPairEdge& edge : edges) {
        // The edge refers to sensors by index into the validated records. The comparison is
        // one-way and expects sensorA on device 0 and sensorB on device 1.
        const bool known = sensors.value[edge.sensorA].handle == rig.devices[0].sensors[0].handle &&
                           sensors.value[edge.sensorB].handle == rig.devices[1].sensors[1].handle;
        EXPECT_NEAR(edge.transform.col(3).head(3).norm(), known ? 0.1 : 1.0, 1e-9);
        scaled += known ? 1 : 0;
    }
    // Without this count the loop would also pass if no edge matched the known pair and all four
    // had unit length.
    EXPECT_EQ(scaled, 1);
}

TEST(RigSolverOutcome, DeviceWithoutEdgesFormsAFailedComponentOfItsOwn) {
    InjectedRig rig = smallRig(3, 2);
    test::InjectionOptions options = injection(3, 120);
    // Each entry names two {device, sensor} positions. These are all four pairs between devices 0
    // and 1, so device 2 receives no matches.
    options.only = {{{0, 0}, {1, 0}}, {{0, 1}, {1, 0}}, {{0, 0}, {1, 1}}, {{0, 1}, {1, 1}}};
    rig.inject(options);
    const auto solved = solveRigCalibration(storeOf(rig), problemOf(rig));
    ASSERT_EQ(solved.code, 0u);
    // Code 0 with success false means the problem was valid and the solver ran, but not all
    // devices could be joined.
    EXPECT_FALSE(solved.value.success);
    ASSERT_EQ(solved.value.componentStatistics.size(), 2u);
    // Devices 0 and 1 were solved (one edge); the lone device has a (0, 0) entry.
    EXPECT_EQ(solved.value.edges.size(), 1u);
    EXPECT_GT(solved.value.componentStatistics[0].meanInlierRatio, 0.7);
    EXPECT_EQ(solved.value.componentStatistics[1].meanInlierRatio, 0.0);
    EXPECT_EQ(solved.value.componentStatistics[1].meanSampsonError, 0.0);

    MultiDeviceCalibrationRequest request;
    request.sensors = rig.allSensors();
    request.referenceDevice = rig.devices[0].device;
    // Through the facade the same rig gives an error code, so a partly solved rig is not reported
    // as a success there.
    EXPECT_EQ(rig.facade.findMultiDeviceCalibration(request).code, 0xED005u);
}

// One sensor per device and no known distance: nothing fixes the scale, and a starting pose
// is no scale source.
TEST(RigSolverOutcome, SingleSensorDevicesWithoutKnownDistanceHaveNoScale) {
    InjectedRig rig = smallRig(2, 1);
    rig.inject(injection(3, 150));
    RigProblem problem = problemOf(rig);
    // The guess is the true pose, translation included. If the solver took scale from guesses,
    // this solve would succeed, so the failure below shows that it does not.
    problem.initialGuesses.push_back({problem.devices[0].frameName, problem.devices[1].frameName,
                                      toRigidTransform(rig.devices[1].pose)});
    const auto solved = solveRigCalibration(storeOf(rig), problem);
    ASSERT_EQ(solved.code, 0u);
    EXPECT_FALSE(solved.value.success);
    ASSERT_EQ(solved.value.componentStatistics.size(), 1u);
    EXPECT_EQ(solved.value.componentStatistics[0].meanInlierRatio, 0.0);

    // With the distance between the two cameras the same rig is solved, to that scale.
    problem.knownDistances.push_back({rig.devices[0].sensors[0].handle, rig.devices[1].sensors[0].handle,
                                      rig.devices[1].pose.inverse().topRightCorner<3, 1>().norm()});
    const auto scaled = solveRigCalibration(storeOf(rig), problem);
    ASSERT_EQ(scaled.code, 0u);
    EXPECT_TRUE(scaled.value.success);
    ASSERT_EQ(scaled.value.edges.size(), 1u);
    const Eigen::Matrix4d childToParent = toMatrix(scaled.value.edges[0].transform);
    // P_parent = transform * P_child with the reference as parent: transform = P_child^-1.
    const test::PoseError error = test::poseError(childToParent.inverse(), rig.devices[1].pose);
    EXPECT_LT(error.degrees, 0.5);
    EXPECT_LT(error.translationShare, 0.01);
}

}  // namespace
}  // namespace vrnf

namespace vrnf {
namespace {

// Camera B 0.5 m right of camera A; points in front of both or behind both.
TEST(RigEdgeConsistency, HalfThePointsInFrontOfBothCamerasIsEnough) {
    // Identity extrinsics make each camera pose equal to its device pose, so the poses passed
    // below are the camera poses themselves.
    const RigSensorRecord a{"0-reference", "sensor-0", nullptr, nullptr, Eigen::Matrix4d::Identity()};
    const RigSensorRecord b{"1-device-1", "sensor-1", nullptr, nullptr, Eigen::Matrix4d::Identity()};
    Eigen::Matrix4d poseB = Eigen::Matrix4d::Identity();
    // The pose maps reference coordinates into the camera, so a camera at x = +0.5 has the
    // translation -0.5.
    poseB(0, 3) = -0.5;
    const auto edgeOf = [&](const std::vector<Eigen::Vector3d>& points) {
        RigPairEdge edge;
        for(const Eigen::Vector3d& X : points) {
            // Adding the translation is enough because poseB has no rotation. For front1 = (0, 0,
            // 3) this gives (-0.5, 0, 3), so A sees (0, 0) and B sees about (-0.167, 0).
            const Eigen::Vector3d inB = X + poseB.topRightCorner<3, 1>();
            edge.pointsA.emplace_back(X.x() / X.z(), X.y() / X.z());
            edge.pointsB.emplace_back(inB.x() / inB.z(), inB.y() / inB.z());
        }
        return edge;
    };
    // Dividing by a negative z still yields matches that fit the epipolar geometry exactly, so
    // only the sign of the depth tells the two kinds of point apart.
    const Eigen::Vector3d front1(0.0, 0.0, 3.0), front2(0.2, 0.1, 4.0), behind1(0.1, 0.2, -3.0), behind2(-0.3, 0.1, -4.0);
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
    // Two of four points in front is exactly half and passes; one of three on the next line is
    // below half and does not.
    EXPECT_TRUE(isRigEdgeConsistent(edgeOf({front1, behind1, front2, behind2}), a, b, identity, poseB));
    EXPECT_FALSE(isRigEdgeConsistent(edgeOf({front1, behind1, behind2}), a, b, identity, poseB));
    // Exact matches have no Sampson error; the same poses with B on top of A are inconsistent.
    EXPECT_NEAR(rigEdgeSampsonRms(edgeOf({front1, front2}), a, b, identity, poseB), 0.0, 1e-12);
    // With no baseline E is zero and any match satisfies the epipolar constraint, so that
    // constraint alone could not rule these poses out.
    EXPECT_FALSE(isRigEdgeConsistent(edgeOf({front1, front2}), a, b, identity, identity));
}

}  // namespace
}  // namespace vrnf
