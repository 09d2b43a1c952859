// Baseline adjustment and world-constraint solving on rigs of known geometry, and their input
// codes.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/math/Utils.hpp"
#include "solvers/WorldResiduals.hpp"
#include "solvers/WorldSolvers.hpp"

namespace vrnf {
namespace {

// Takes the sensor's centre in the world and stores t = -R * centre, so that R * X + t maps the
// centre to the origin of the sensor. centreOf() inverts this, which relies on R being
// orthonormal.
std::shared_ptr<const CameraCalibration> calibration(const Eigen::Matrix3d& R, const Eigen::Vector3d& centre) {
    const std::array<double, 9> k{800, 0, 0, 0, 800, 0, 640, 400, 1};
    return std::make_shared<const CameraCalibration>(test::toArray(test::vectorOfRotation(R)),
                                                     test::toArray(-R * centre), k, PerspectiveDistortion{});
}

Eigen::Vector3d centreOf(const CameraCalibration& c) {
    return -test::rotationOfVector(test::toVector(c.pose.rotation)).transpose() * test::toVector(c.pose.translation);
}

/// Three sensors on a bar: centres at 0, 7.5 cm and 20 cm, slightly turned.
CalibrationList bar() {
    return {calibration(test::rotationOfVector({0.01, 0.02, 0.0}), {0.1, 0.0, 0.3}),
            calibration(test::rotationOfVector({0.0, -0.01, 0.005}), {0.175, 0.001, 0.3}),
            calibration(test::rotationOfVector({-0.01, 0.0, 0.01}), {0.3, -0.002, 0.301})};
}

TEST(SpanningTree, OrderAndValidity) {
    // The walk starts at node 0 and goes breadth first in the order of the pairs: {0, 2} reaches
    // 2, {0, 1} reaches 1, then {2, 3} reaches 3. The root is not listed, and a parent comes
    // before its children, so poses can be chained in this order.
    const SpanningTree tree = buildSpanningTree(4, {{2, 3}, {0, 2}, {0, 1}});
    ASSERT_TRUE(tree.valid);
    EXPECT_EQ(tree.order, (std::vector<uint64_t>{2, 1, 3}));
    EXPECT_EQ(tree.nodes[3].parent, 2u);
    // pairIndex is the position in the input list, not in the order of the walk: {2, 3} was given
    // first.
    EXPECT_EQ(tree.nodes[3].pairIndex, 0u);
    struct Case {
        uint64_t n;
        EdgePairs pairs;
    };
    // In turn: no nodes, the same pair reversed, two separate parts, a cycle, an index past the
    // last node, and a node paired with itself. The cycle has the right number of pairs for four
    // nodes but never reaches node 3, so counting pairs is not enough.
    for(const Case& c : {Case{0, {}}, Case{3, {{0, 1}, {1, 0}}}, Case{4, {{0, 1}, {2, 3}}}, Case{4, {{0, 1}, {0, 2}, {1, 2}}},
                         Case{3, {{0, 1}, {1, 3}}}, Case{3, {{0, 0}, {1, 2}}}})
        EXPECT_FALSE(buildSpanningTree(c.n, c.pairs).valid) << c.n << " nodes, " << c.pairs.size() << " pairs";
}

TEST(BaselineAdjustment, RestoresScaledBaselines) {
    const CalibrationList truth = bar();
    const EdgePairs pairs{{0, 1}, {1, 2}};
    // Edge translations scaled by 2 and by 0.5: the rig as a scale-free solve would leave it.
    std::vector<BaselineTreeEdge> edges;
    for(const auto& [from, to] : pairs)
        edges.push_back({from, to, edges.size(), globalUtils().relativePose(truth[from]->pose, truth[to]->pose)});
    // The scales are logarithms, which keeps each factor exp(s) positive and makes 0 mean no
    // change. The first edge grows from about 7.5 cm to 15 cm, the second shrinks from about 12.5
    // cm to 6.3 cm.
    const CalibrationList scaled = applyBaselineScales(edges, truth, {std::log(2.0), std::log(0.5)});
    // Confirms that the rig really was distorted; otherwise the solve would start at the answer
    // and prove nothing.
    ASSERT_NEAR((centreOf(*scaled[1]) - centreOf(*scaled[0])).norm(),
                2.0 * (centreOf(*truth[1]) - centreOf(*truth[0])).norm(), 1e-12);

    // One true length per tree edge, so both unknown scales are determined.
    const std::vector<EdgeBaseline> baselines{{0, 1, (centreOf(*truth[1]) - centreOf(*truth[0])).norm()},
                                              {1, 2, (centreOf(*truth[2]) - centreOf(*truth[1])).norm()}};
    const Result<CalibrationList> adjusted = solveBaselineAdjustment(scaled, baselines, pairs);
    ASSERT_EQ(adjusted.code, 0u);
    for(std::size_t i = 0; i < 3; ++i) {
        EXPECT_LT((centreOf(*adjusted.value[i]) - centreOf(*truth[i])).norm(), 1e-9) << i;
        // Only the lengths of the edges may change. The rotations must come through the solve as
        // they went in.
        EXPECT_LT((test::toVector(adjusted.value[i]->pose.rotation) - test::toVector(truth[i]->pose.rotation)).norm(),
                  1e-12);
    }
    // No baselines: the calibrations come back as they are, without a solve.
    const Result<CalibrationList> unchanged = solveBaselineAdjustment(scaled, {}, pairs);
    ASSERT_EQ(unchanged.code, 0u);
    // Compared with the scaled rig, not the true one: nothing is corrected without a measured
    // length.
    EXPECT_LT((centreOf(*unchanged.value[2]) - centreOf(*scaled[2])).norm(), 1e-15);
}

TEST(BaselineAdjustment, InputCodes) {
    const CalibrationList rig = bar();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        CalibrationList calibrations;
        std::vector<EdgeBaseline> baselines;
        EdgePairs pairs;
    };
    // The cases with bad calibrations or pairs carry no baselines, so these inputs must be checked
    // before the early return for an empty baseline list. Using rig[0] twice gives an edge of
    // length zero, which no factor can stretch. Index 3 is the first one past a rig of three.
    const std::vector<Case> cases{
        {"one calibration", {rig[0]}, {}, {}},
        {"an absent calibration", {rig[0], nullptr, rig[2]}, {}, {{0, 1}, {1, 2}}},
        {"wrong pair count", rig, {}, {{0, 1}}},
        {"duplicate pair", rig, {}, {{0, 1}, {1, 0}}},
        {"zero translation on an edge", {rig[0], rig[0], rig[2]}, {}, {{0, 1}, {1, 2}}},
        {"a = b", rig, {{1, 1, 0.1}}, {{0, 1}, {1, 2}}},
        {"a = n", rig, {{3, 1, 0.1}}, {{0, 1}, {1, 2}}},
        {"length 0", rig, {{0, 1, 0.0}}, {{0, 1}, {1, 2}}},
        {"length NaN", rig, {{0, 1, nan}}, {{0, 1}, {1, 2}}},
    };
    // The cases share one code, so the name is what tells them apart on failure.
    for(const Case& c : cases) EXPECT_EQ(solveBaselineAdjustment(c.calibrations, c.baselines, c.pairs).code, 0xE5006u) << c.name;
}

TEST(BaselineAdjustment, NeverReturnsNonFiniteCalibrationsAsSuccess) {
    // A baseline 1e310 times the edge's length needs exp(s) beyond the largest double.
    const CalibrationList pair{calibration(Eigen::Matrix3d::Identity(), {0, 0, 0}),
                               calibration(Eigen::Matrix3d::Identity(), {1e-10, 0, 0})};
    // The log scale needed is ln(1e310), about 714, while exp() overflows a double above about
    // 709.8.
    const Result<CalibrationList> result = solveBaselineAdjustment(pair, {{0, 1, 1e300}}, {{0, 1}});
    // Either outcome is accepted: a success whose centres are all finite, or one of two error
    // codes with an empty list. What must not happen is code 0 with infinite or NaN values.
    if(result.code == 0) {
        for(const auto& c : result.value) EXPECT_TRUE(centreOf(*c).allFinite());
    } else {
        EXPECT_TRUE(result.code == 0xE5002u || result.code == 0xE5003u) << std::hex << result.code;
        EXPECT_TRUE(result.value.empty());
    }
}

// Projects a world point to normalized image coordinates, x / z and y / z in the sensor frame,
// without the camera matrix. For a sensor at the origin with no rotation, (0.2, 0.1, 2.0) gives
// (0.1, 0.05). The point must not have depth zero.
ResolvedObservation observe(const CalibrationList& rig, uint64_t sensor, const Eigen::Vector3d& X) {
    const Eigen::Vector3d Xc = test::rotationOfVector(test::toVector(rig[sensor]->pose.rotation)) * X +
                               test::toVector(rig[sensor]->pose.translation);
    return {sensor, Xc.x() / Xc.z(), Xc.y() / Xc.z()};
}

TEST(WorldConstraints, KnownDistanceRestoresTheVergence) {
    const CalibrationList truth{calibration(Eigen::Matrix3d::Identity(), {0, 0, 0}),
                                calibration(test::rotationOfVector({0.0, -0.01, 0.0}), {0.075, 0, 0})};
    const Eigen::Vector3d P(0.2, 0.1, 2.0);
    const Eigen::Vector3d Q(-0.3, 0.0, 3.5);
    ResolvedWorldConstraints constraints;
    // The observations are made with the true rig, so the pose of sensor 1 is the only thing wrong
    // in the solve. The distances refer to points by their position in this list.
    constraints.points = {{observe(truth, 0, P), observe(truth, 1, P)}, {observe(truth, 0, Q), observe(truth, 1, Q)}};
    constraints.pointDistances = {{0, 1, (P - Q).norm()}};
    // Sensor 1 turned about its own centre by 0.3 degrees about the vergence axis (vertical):
    // the triangulated points move and their distance is wrong.
    const Eigen::Matrix3d turned = test::rotationOfVector(test::toVector(truth[1]->pose.rotation)) *
                                   Eigen::AngleAxisd(0.3 * test::degree, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // Rebuilding from the centre also adjusts the translation to the turned rotation, so the error
    // is a pure turn that one vergence angle can undo.
    const CalibrationList off{truth[0], calibration(turned, {0.075, 0, 0})};
    const Result<CalibrationList> solved = solveWorldConstraints(off, {{0, 1}}, constraints);
    ASSERT_EQ(solved.code, 0u);
    EXPECT_LT(rotationAngleBetween(test::rotationOfVector(test::toVector(solved.value[1]->pose.rotation)),
                                   test::rotationOfVector(test::toVector(truth[1]->pose.rotation))),
              1e-8);
    // The solve may turn sensor 1 but not move its centre, and it leaves the root sensor exactly
    // as given.
    EXPECT_LT((centreOf(*solved.value[1]) - centreOf(*truth[1])).norm(), 1e-12);
    EXPECT_EQ(solved.value[0]->pose.rotation, truth[0]->pose.rotation);

    // The same with a point-to-sensor distance.
    ResolvedWorldConstraints toSensor;
    toSensor.points = constraints.points;
    // Point 0 to sensor 0. That sensor is at the origin, so the distance is simply the length of
    // P, about 2.012. One distance is enough because the single pair leaves one angle to find.
    toSensor.sensorDistances = {{0, 0, P.norm()}};
    const Result<CalibrationList> bySensor = solveWorldConstraints(off, {{0, 1}}, toSensor);
    ASSERT_EQ(bySensor.code, 0u);
    EXPECT_LT(rotationAngleBetween(test::rotationOfVector(test::toVector(bySensor.value[1]->pose.rotation)),
                                   test::rotationOfVector(test::toVector(truth[1]->pose.rotation))),
              1e-8);

    // No distance at all: the same calibration objects, after the checks.
    ResolvedWorldConstraints none;
    none.points = constraints.points;
    const Result<CalibrationList> same = solveWorldConstraints(off, {{0, 1}}, none);
    ASSERT_EQ(same.code, 0u);
    // Compares the shared pointers, so a rebuilt calibration with equal values would fail.
    EXPECT_EQ(same.value[1], off[1]);
}

TEST(WorldConstraints, InputCodes) {
    const CalibrationList rig{calibration(Eigen::Matrix3d::Identity(), {0, 0, 0}),
                              calibration(Eigen::Matrix3d::Identity(), {0.075, 0, 0})};
    const Eigen::Vector3d P(0.2, 0.1, 2.0);
    const Eigen::Vector3d Q(-0.3, 0.0, 3.5);
    ResolvedWorldConstraints base;
    // Points 0 and 1 have two rays each. Point 2 has only one and cannot be triangulated, which
    // the cases below use.
    base.points = {{observe(rig, 0, P), observe(rig, 1, P)}, {observe(rig, 0, Q), observe(rig, 1, Q)}, {observe(rig, 0, P)}};
    // Column-major, with the translation in elements 12 to 14. Fixed poses are numbered after the
    // calibrations: with two sensors this one is index 2, and 3 is the first invalid index.
    base.fixedPoses = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.2, 0, 0, 1}};
    // Changes a copy, so each case differs from the same base and cannot affect the others.
    const auto with = [&](auto change) {
        ResolvedWorldConstraints c = base;
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        ResolvedWorldConstraints constraints;
        EdgePairs pairs;
        uint32_t code;
    };
    const std::vector<Case> cases{
        {"duplicate pair", with([](auto& c) { c.pointDistances = {{0, 1, 1.0}}; }), {{0, 1}, {1, 0}}, 0xE5009},
        {"a = b", with([](auto& c) { c.pointDistances = {{0, 0, 1.0}}; }), {{0, 1}}, 0xE5009},
        {"point seen once", with([](auto& c) { c.pointDistances = {{0, 2, 1.0}}; }), {{0, 1}}, 0xE5009},
        {"missing point", with([](auto& c) { c.pointDistances = {{0, 7, 1.0}}; }), {{0, 1}}, 0xE5009},
        {"distance 0", with([](auto& c) { c.pointDistances = {{0, 1, 0.0}}; }), {{0, 1}}, 0xE5009},
        {"sensor n + K", with([](auto& c) { c.sensorDistances = {{0, 3, 1.0}}; }), {{0, 1}}, 0xE5009},
        {"non-finite fixed pose", with([](auto& c) {
             // Element 12 is the x translation. The case has no distance, so the fixed poses must
             // be checked even when there is nothing to solve.
             c.fixedPoses[0][12] = std::nan("");
         }),
         {{0, 1}}, 0xE5009},
        {"observation by a sensor past the fixed poses", with([](auto& c) {
             c.points[0].push_back({3, 0.1, 0.1});
             // A valid distance that uses point 0, so the bad sensor index is the only thing
             // wrong.
             c.pointDistances = {{0, 1, 1.0}};
         }),
         {{0, 1}}, 0xE5009},
        // Seen only by the root and the fixed pose: no angle moves it.
        {"no angle moves the constraint", with([&](auto& c) {
             // Gives point 2 a second ray, so it can be triangulated and passes the input checks.
             // The failure is then a different one, with its own code.
             c.points[2].push_back({2, 0.3, 0.05});
             c.sensorDistances = {{2, 0, 1.0}};
         }),
         {{0, 1}}, 0xE500A},
    };
    for(const Case& c : cases) EXPECT_EQ(solveWorldConstraints(rig, c.pairs, c.constraints).code, c.code) << c.name;
    EXPECT_EQ(solveWorldConstraints({rig[0]}, {}, base).code, 0xE5009u);

    // A sensor whose baseline runs along its optical axis cannot turn.
    const CalibrationList inLine{rig[0], calibration(Eigen::Matrix3d::Identity(), {0, 0, 0.1})};
    ResolvedWorldConstraints along;
    const Eigen::Vector3d X(0.3, 0.2, 2.0);
    along.points = {{observe(inLine, 0, X), observe(inLine, 1, X)}};
    // The true distance of X is about 2.032, so there is an error to remove but no angle to remove
    // it with.
    along.sensorDistances = {{0, 0, 2.0}};
    EXPECT_EQ(solveWorldConstraints(inLine, {{0, 1}}, along).code, 0xE500Au);
}

TEST(WorldResiduals, ChainsAndVergence) {
    const CalibrationList rig = bar();
    std::vector<BaselineTreeEdge> edges;
    for(const auto& [from, to] : EdgePairs{{0, 1}, {1, 2}})
        edges.push_back({from, to, edges.size(), globalUtils().relativePose(rig[from]->pose, rig[to]->pose)});
    // The length under test runs from sensor 0 to sensor 2, which are not a pair, so the residual
    // has to chain both edges starting from the root pose.
    const BaselineScaleResidual residual{0, 2, 0.1, globalUtils().poseToMatrix(rig[0]->pose), edges, 3};
    const double zero = 0.0;
    // One pointer per edge, each to a single log scale. Both may share one zero because the factor
    // is exp(0) = 1 for each.
    const double* parameters[] = {&zero, &zero};
    double value = 0.0;
    residual(parameters, &value);
    // The residual is the current length minus the measured one: about 0.2 - 0.1 = 0.1.
    EXPECT_NEAR(value, (centreOf(*rig[2]) - centreOf(*rig[0])).norm() - 0.1, 1e-12);

    // Vergence turns a sensor about its own centre; a zero axis leaves it.
    const std::vector<Eigen::Matrix4d> poses = posesToMatrices(rig);
    const double angle = 0.2;
    const double* angles[] = {&angle, &angle};
    // Angles and axes are given per edge, so there are two for three poses and the root has none.
    // The angle is 0.2 for both edges, so only the zero axis can keep sensor 2 still.
    const auto turned = applyVergence<double>(angles, poses, {Eigen::Vector3d::UnitY(), Eigen::Vector3d::Zero()}, 3);
    EXPECT_LT((sensorCentre<double>(turned[1]) - sensorCentre<double>(poses[1])).norm(), 1e-12);
    // Shows that sensor 1 did turn, since the check on its centre would also pass if nothing had
    // happened. A turn of 0.2 alone changes the rotation block by about 0.28 in this norm.
    EXPECT_GT((turned[1] - poses[1]).norm(), 0.1);
    EXPECT_EQ(turned[2], poses[2]);
    EXPECT_EQ(turned[0], poses[0]);

    // Two rays that meet are triangulated at their intersection; one ray gives no point.
    const Eigen::Vector3d X(0.25, -0.1, 1.7);
    // Both observations come from the same point without noise, so the rays really meet and the
    // midpoint between them is that point.
    const std::vector<ResolvedObservation> both{observe(rig, 0, X), observe(rig, 2, X)};
    EXPECT_LT((triangulateMidpoint<double>(both, poses) - X).norm(), 1e-12);
    const std::vector<Eigen::Matrix4d> level(1, Eigen::Matrix4d::Identity());
    // Too few rays are reported through a point that is not finite, so callers have to test
    // allFinite() before using the result.
    EXPECT_FALSE(triangulateMidpoint<double>({{0, 0.0, 0.0}}, level).allFinite());
}

}  // namespace
}  // namespace vrnf
