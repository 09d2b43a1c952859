// The Ceres process against synthetic rigs of known geometry and OpenCV's own pose estimate,
// its setting and input checks, and the cheirality resolution and re-seed it relies on.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "SolverTestSupport.hpp"
#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "solvers/CeresProcess.hpp"

namespace vrnf {
namespace {

using test::degree;

// Makes matches from a rig of known geometry, starts the solver from a disturbed pose and checks
// that the truth comes back or that the expected code is set. Each call here creates a new World
// and factory, so no two solves share state. Poses are passed as a rotation vector and a
// translation t, where R * t is the baseline direction c used in the geometry; tests that build a
// start from c therefore pass R.transpose() * c. Results are read only after runAndWait has
// returned. The cheirality and re-seed functions are also called directly, on the same kind of
// storages.
std::shared_ptr<ProcessFactory> factory() { return std::make_shared<ProcessFactory>(std::make_shared<World>()); }

// Returns the finished process so that callers can read its status, pose and counts. An exception
// from the run passes straight through and the process is lost with it, so tests that need the
// status afterwards create the process themselves.
std::unique_ptr<CeresProcess> solve(const std::array<double, 3>& r, const std::array<double, 3>& t,
                                    std::shared_ptr<const PointStorage> a, std::shared_ptr<const PointStorage> b,
                                    const CeresSolverParameters& parameters = {}) {
    auto process = factory()->createCeres(r, t, std::move(a), std::move(b), parameters);
    process->runAndWait();
    return process;
}

// Kinds that are not given become empty containers, not null ones; storage({}) therefore has three
// containers and no match.
std::shared_ptr<PointStorage> storage(std::vector<cv::Point2d> point, std::vector<cv::Point2d> sift = {},
                                      std::vector<cv::Point2d> charuco = {}) {
    return std::make_shared<PointStorage>(std::move(point), std::move(sift), std::move(charuco));
}

TEST(CeresProcess, SettingAndInputChecksInOrder) {
    const test::SyntheticMatches m = test::makeMatches({.count = 40, .seed = 2});
    const auto [r, t] = test::perturbedStart(m.truth, 2, 0.5, 5.0);
    const auto a = m.a;
    const auto b = m.b;
    // Changes one field of otherwise default settings, so each row below fails or passes because
    // of that field alone.
    const auto withSettings = [](auto change) {
        CeresSolverParameters p;
        change(p);
        return p;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::array<double, 3> r, t;
        std::shared_ptr<const PointStorage> a, b;
        CeresSolverParameters parameters;
        uint32_t code;
    };
    // Rows with several defects show which check comes first. Null storages with minReliablePoints
    // 4 report the setting (0xE500C), and with 5 the missing data (0xE5004). A single match with a
    // NaN reports 0xE5007 and not the count code 0xE5008.
    const std::vector<Case> cases{
        {"minReliablePoints 4", r, t, nullptr, nullptr, withSettings([](auto& p) { p.minReliablePoints = 4; }), 0xE500C},
        {"minReliablePoints 5 passes on to the data check", r, t, nullptr, nullptr,
         withSettings([](auto& p) { p.minReliablePoints = 5; }), 0xE5004},
        {"minParallaxDeg 180", r, t, a, b, withSettings([](auto& p) { p.minParallaxDeg = 180.0; }), 0xE500C},
        {"minParallaxDeg negative", r, t, a, b, withSettings([](auto& p) { p.minParallaxDeg = -0.1; }), 0xE500C},
        {"minInFrontFraction above 1", r, t, a, b, withSettings([](auto& p) { p.minInFrontFraction = 1.0000001; }),
         0xE500C},
        {"minInFrontFraction NaN", r, t, a, b, withSettings([nan](auto& p) { p.minInFrontFraction = nan; }), 0xE500C},
        {"maxReseedAngleDeg negative", r, t, a, b, withSettings([](auto& p) { p.maxReseedAngleDeg = -1.0; }), 0xE500C},
        {"maxReseedAngleDeg infinite", r, t, a, b,
         withSettings([](auto& p) { p.maxReseedAngleDeg = std::numeric_limits<double>::infinity(); }), 0xE500C},
        {"no storage", r, t, nullptr, b, {}, 0xE5004},
        {"all containers empty on one side", r, t, storage({}), b, {}, 0xE5004},
        {"non-finite rotation", {nan, 0, 0}, t, a, b, {}, 0xE5007},
        {"non-finite point", r, t, storage({{0.1, nan}}), storage({{0.1, 0.2}}), {}, 0xE5007},
        {"missing container", r, t,
         [] {
             auto s = storage({{0.1, 0.1}});
             // A null container differs from an empty one: it is refused as bad input with
             // 0xE5007, while a side whose containers are all empty counts as no data, 0xE5004.
             s->sift.reset();
             return s;
         }(),
         b, {}, 0xE5007},
        {"4 matches over three kinds", r, t, storage({{0.1, 0.1}, {0.2, 0.1}}, {{0.0, 0.1}}, {{0.3, 0.3}}),
         storage({{0.1, 0.1}, {0.2, 0.1}}, {{0.0, 0.1}}, {{0.3, 0.3}}), {}, 0xE5008},
        {"translation of norm 1e-17", r, {1e-17, 0, 0}, a, b, {}, 0xE5005},
        {"zero translation precedes holdTranslation", r, {1e-17, 0, 0}, a, b,
         withSettings([](auto& p) { p.holdTranslation = true; }), 0xE5005},
        {"settings at their limits pass", r, t, a, b, withSettings([](auto& p) {
             // The limits themselves are allowed: 0 degrees, a fraction of exactly 1 and 5 points
             // pass, while -0.1, 1.0000001 and 4 are refused above.
             p.minParallaxDeg = 0.0;
             p.minInFrontFraction = 1.0;
             p.minReliablePoints = 5;
         }),
         0u},
    };
    for(const Case& c : cases) EXPECT_EQ(solve(c.r, c.t, c.a, c.b, c.parameters)->status.code, c.code) << c.name;
    // 179.9 degrees is a valid setting: it fails only later, when no match is that reliable.
    EXPECT_EQ(solve(r, t, a, b, withSettings([](auto& p) { p.minParallaxDeg = 179.9; }))->status.code, 0xE500Bu);
}

TEST(CeresProcess, ExceptionsLeaveTheCodeUnfinished) {
    const test::SyntheticMatches m = test::makeMatches({.count = 20, .seed = 5});
    const auto [r, t] = test::perturbedStart(m.truth, 5, 0.5, 5.0);
    // Two sift matches on this side against one on the other: each container is valid alone, and
    // only comparing their sizes shows the mismatch.
    auto b = storage(*m.b->point, {{0.1, 0.1}, {0.2, 0.2}});
    auto a = storage(*m.a->point, {{0.1, 0.1}});
    for(const auto& [parameters, message] :
        std::vector<std::pair<CeresSolverParameters, std::string>>{
            {{}, "CeresProcess: normalized sift container size mismatch."}}) {
        // Created here and not through solve(), because the status is read after the exception.
        auto process = factory()->createCeres(r, t, a, b, parameters);
        try {
            process->runAndWait();
            ADD_FAILURE();
        } catch(const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
        // The code is neither 0 nor one of the input codes, so a caller that swallowed the
        // exception could still tell that the run did not finish.
        EXPECT_EQ(process->status.code, 0xE5001u);
    }
    // An unknown loss type is not covered by the settings check with its 0xE500C; it surfaces as
    // an exception during the run.
    for(const uint32_t type : {0u, 8u}) {
        CeresSolverParameters parameters;
        parameters.lossType = type;
        auto process = factory()->createCeres(r, t, m.a, m.b, parameters);
        try {
            process->runAndWait();
            ADD_FAILURE();
        } catch(const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unknown LossFunctionType");
        }
        EXPECT_EQ(process->status.code, 0xE5001u);
    }
}

struct GroundTruthCase {
    std::size_t count;
    bool fisheye;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// GroundTruthCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const GroundTruthCase& c, std::ostream* os) {
    *os << c.count << (c.fisheye ? " fisheye" : " perspective") << " matches";
}

class CeresGroundTruth : public ::testing::TestWithParam<GroundTruthCase> {};

TEST_P(CeresGroundTruth, PerturbedStartsReachTheTruthNoFartherThanOpenCv) {
    const GroundTruthCase& c = GetParam();
    for(const uint32_t seed : {11u, 12u}) {
        const test::SyntheticMatches m = test::makeMatches({.count = c.count, .seed = seed, .fisheye = c.fisheye});
        // The odd seed starts 5 degrees off in baseline direction, the even one 10.
        const auto [r, t] = test::perturbedStart(m.truth, seed, 0.5, seed % 2 ? 5.0 : 10.0);
        const auto process = solve(r, t, m.a, m.b);
        ASSERT_EQ(process->status.code, 0u) << "seed " << seed;
        const auto [rotationError, directionError] =
            test::poseErrorsDeg(m.truth, process->resultRotation, process->resultTranslation);
        EXPECT_LT(rotationError, 0.03) << "seed " << seed;
        EXPECT_LT(directionError, 0.5) << "seed " << seed;
        const Eigen::Vector3d start = test::toVector(t);
        // Point matches fix only the direction of the baseline, never its length, so the length
        // has to be carried over from the start pose.
        EXPECT_NEAR(test::toVector(process->resultTranslation).norm(), start.norm(), 1e-12) << "baseline length kept";
        EXPECT_LT(process->finalMeanResidual, process->initialMeanResidual);
        EXPECT_EQ(process->cheirality.totalCount, c.count);
        // More than nine tenths of the reliable matches must lie in front. Multiplying before
        // dividing keeps the integer result exact to one match: 1995 reliable matches give 17955 /
        // 10 = 1795.
        EXPECT_GT(process->cheirality.inFrontCount, process->cheirality.reliableCount * 9 / 10);

        // The same pose from OpenCV's essential matrix and recoverPose; a floor keeps two
        // figures at noise level from being compared digit by digit.
        const auto [peerRotation, peerDirection] = test::openCvPoseErrorsDeg(m);
        // With an OpenCV error of 0.01 degrees the bound is 0.012; with an error of zero the floor
        // of 0.001 remains.
        EXPECT_LE(rotationError, 1.1 * peerRotation + 1e-3) << "seed " << seed;
        EXPECT_LE(directionError, 1.1 * peerDirection + 1e-2) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Rigs, CeresGroundTruth,
                         ::testing::Values(GroundTruthCase{2000, false}, GroundTruthCase{2000, true},
                                           GroundTruthCase{20000, false}, GroundTruthCase{20000, true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, which gives names such as 2000Fisheye.
                             return std::to_string(info.param.count) + (info.param.fisheye ? "Fisheye" : "Perspective");
                         });

TEST(CeresGroundTruth, FlippedStartsAreResolvedByCheirality) {
    const test::SyntheticMatches m = test::makeMatches({.count = 2000, .seed = 21});
    const auto [r, t] = test::perturbedStart(m.truth, 21, 0.5, 5.0);
    const Eigen::Matrix3d R = test::rotationOfVector(test::toVector(r));
    // The baseline in the rotated frame. Negating it, or turning the rotation half a turn about
    // it, changes the essential matrix by no more than its sign.
    const Eigen::Vector3d c = R * test::toVector(t);
    // The twisted pair: the rotation turned half a turn about the baseline.
    const Eigen::Matrix3d twisted = Eigen::AngleAxisd(std::numbers::pi, c.normalized()).toRotationMatrix() * R;
    struct Start {
        const char* name;
        Eigen::Matrix3d R;
        Eigen::Vector3d c;
    };
    CeresSolverParameters noReseed;
    // With the re-seed on, the start could be replaced before the solve. Off, only the cheirality
    // resolution can bring a flipped start back.
    noReseed.reseedFromEssential = false;
    for(const Start& s : {Start{"negated translation", R, -c}, Start{"twisted rotation", twisted, c},
                          Start{"twisted and negated", twisted, -c}}) {
        // The four sign and twist combinations fit the epipolar constraint equally well, so the
        // optimiser alone may stay at the wrong one; only the depths of the points tell them
        // apart.
        const auto process = solve(test::toArray(test::vectorOfRotation(s.R)), test::toArray(s.R.transpose() * s.c),
                                   m.a, m.b, noReseed);
        ASSERT_EQ(process->status.code, 0u) << s.name;
        const auto [rotationError, directionError] =
            test::poseErrorsDeg(m.truth, process->resultRotation, process->resultTranslation);
        EXPECT_LT(rotationError, 0.03) << s.name;
        EXPECT_LT(directionError, 0.5) << s.name;
    }
}

TEST(CeresProcess, HoldTranslationAndReliabilityTest) {
    const test::SyntheticMatches m = test::makeMatches({.count = 300, .seed = 8});
    const auto [r, t] = test::perturbedStart(m.truth, 8, 0.5, 5.0);
    CeresSolverParameters hold;
    hold.holdTranslation = true;
    const auto held = solve(r, t, m.a, m.b, hold);
    ASSERT_EQ(held->status.code, 0u);
    // Compared exactly: a held translation must come back bit for bit, not merely close.
    EXPECT_EQ(held->resultTranslation, t);
    // A total of 0 shows that the cheirality resolution is not run when the translation is held,
    // since it could flip the sign.
    EXPECT_EQ(held->cheirality.totalCount, 0u);

    // With the reliability test off the pose still goes through the cheirality resolution.
    const test::SyntheticMatches far = test::makeMatches({.count = 300, .seed = 9, .noisePx = 0.0});
    CeresSolverParameters off;
    off.reseedFromEssential = false;
    // No share of matches has to be in front any more. The total of 300 below shows that the
    // resolution still ran, although its counts can no longer reject the pose.
    off.minInFrontFraction = 0.0;
    const auto process = solve(r, t, far.a, far.b, off);
    EXPECT_EQ(process->status.code, 0u);
    EXPECT_EQ(process->cheirality.totalCount, 300u);
    EXPECT_GT(process->cheirality.reliableCount, 200u);

    // Three reliable matches out of three pass the count part of the test (n is not below N).
    CeresSolverParameters few;
    // Lowers the input check to three matches, which the default would refuse with 0xE5008. A
    // parallax limit of 0 then lets all three count as reliable.
    few.minMatchedPoints = 3;
    few.reseedFromEssential = false;
    few.minParallaxDeg = 0.0;
    const auto three = solve(r, t, storage({(*far.a->point)[0], (*far.a->point)[1], (*far.a->point)[2]}),
                             storage({(*far.b->point)[0], (*far.b->point)[1], (*far.b->point)[2]}), few);
    // Only the reliability code is ruled out. Three matches do not determine a pose, so the test
    // leaves open how the solve itself ends.
    EXPECT_NE(three->status.code, 0xE500Bu);
    EXPECT_EQ(three->cheirality.reliableCount, 3u);
}

TEST(Cheirality, CandidatesAndTieBreaks) {
    const test::SyntheticMatches m = test::makeMatches({.count = 200, .seed = 31, .noisePx = 0.0});
    const Eigen::Vector3d c = m.truth.t;
    const Eigen::Matrix3d twisted = Eigen::AngleAxisd(std::numbers::pi, c.normalized()).toRotationMatrix() * m.truth.R;
    // The truth and its three look-alikes. Whichever is given, the resolution must choose the
    // truth, and without noise all 200 points must be reliable and in front.
    for(const auto& [R, t] : std::vector<std::pair<Eigen::Matrix3d, Eigen::Vector3d>>{
            {m.truth.R, c}, {m.truth.R, -c}, {twisted, c}, {twisted, -c}}) {
        const CheiralityResult result = resolveCheirality(test::toArray(test::vectorOfRotation(R)),
                                                          test::toArray(R.transpose() * t), m.a, m.b, 0.0);
        const auto [rotationError, directionError] = test::poseErrorsDeg(m.truth, result.rotation, result.translation);
        EXPECT_LT(rotationError, 1e-5);
        EXPECT_LT(directionError, 1e-5);
        EXPECT_EQ(result.inFrontCount, 200u);
        EXPECT_EQ(result.reliableCount, 200u);
        // A candidate may change the sign of the translation but not its length.
        EXPECT_NEAR(test::toVector(result.translation).norm(), test::baselineM, 1e-15);
    }
    // The input rotation vector itself comes back when the chosen rotation equals it.
    const std::array<double, 3> r = test::toArray(test::vectorOfRotation(m.truth.R));
    // Exact equality again: converting to a matrix and back to a vector would bring rounding into
    // a rotation that was already right.
    EXPECT_EQ(resolveCheirality(r, test::toArray(m.truth.tau()), m.a, m.b, 0.0).rotation, r);

    // No reliable match: the input pose with counts (0, 0, total).
    const auto same = storage({{0.1, 0.1}, {0.2, -0.3}});
    // Equal points on both sides under a zero rotation are parallel rays with a parallax of 0,
    // below the limit of 0.01, so neither match is reliable.
    const CheiralityResult none = resolveCheirality({0, 0, 0}, {0.1, 0, 0}, same, same, 0.01);
    EXPECT_EQ(none.translation, (std::array<double, 3>{0.1, 0, 0}));
    EXPECT_EQ(none.inFrontCount, 0u);
    EXPECT_EQ(none.reliableCount, 0u);
    EXPECT_EQ(none.totalCount, 2u);

    // A full tie (nothing in front for any candidate) keeps the input pose.
    const CheiralityResult tie = resolveCheirality({0, 0, 0}, {0.1, 0, 0}, same, same, 0.0);
    // No candidate does better than the input here, so the sign must not flip; code that took the
    // last of several equal candidates would fail.
    EXPECT_EQ(tie.translation, (std::array<double, 3>{0.1, 0, 0}));
    EXPECT_EQ(tie.inFrontCount, 0u);
}

TEST(Cheirality, ReseedGuardedAndKeepingTheBaselineLength) {
    const test::SyntheticMatches m = test::makeMatches({.count = 500, .seed = 41});
    // In radians, as are both angle arguments of the re-seed; the solver settings of similar
    // meaning take degrees.
    const double limit = 30.0 * degree;
    for(const double startDeg : {5.0, 10.0, 25.0}) {
        const auto [r, t] = test::perturbedStart(m.truth, 41, 0.5, startDeg);
        const PoseVectors seeded = reseedPoseFromEssentialMatrix(r, t, m.a, m.b, 0.1 * degree, limit);
        const auto [rotationError, directionError] = test::poseErrorsDeg(m.truth, seeded.first, seeded.second);
        // Looser than the 0.03 and 0.5 degrees asked of the full solve, because the re-seed only
        // has to deliver a good start.
        EXPECT_LT(rotationError, 0.2) << startDeg;
        EXPECT_LT(directionError, 3.0) << startDeg;
        EXPECT_NEAR(test::toVector(seeded.second).norm(), test::toVector(t).norm(), 1e-15);
    }
    // The estimate itself (no limit), then starts 29 and 31 degrees away from it.
    const auto [r0, t0] = test::perturbedStart(m.truth, 41, 0.5, 20.0);
    // The start is 20 degrees off, and the limit of 0 switches the guard off, so the result is the
    // bare estimate for the loop below.
    const PoseVectors estimate = reseedPoseFromEssentialMatrix(r0, t0, m.a, m.b, 0.1 * degree, 0.0);
    EXPECT_LT(test::poseErrorsDeg(m.truth, estimate.first, estimate.second).second, 3.0);
    const Eigen::Matrix3d R = test::rotationOfVector(test::toVector(estimate.first));
    const Eigen::Vector3d u = R * test::toVector(estimate.second);
    // Perpendicular to u, so that turning about it by 29 degrees moves the direction by exactly
    // 29; about a slanted axis the change would be smaller and the limit would not be tested
    // closely.
    const Eigen::Vector3d axis = u.cross(Eigen::Vector3d::UnitY()).normalized();
    for(const double away : {29.0, 31.0}) {
        const Eigen::Vector3d start = Eigen::AngleAxisd(away * degree, axis).toRotationMatrix() * u;
        const std::array<double, 3> r = estimate.first;
        // The rotation is that of the estimate, so the start differs from it in baseline direction
        // alone.
        const std::array<double, 3> t = test::toArray(R.transpose() * start);
        const PoseVectors seeded = reseedPoseFromEssentialMatrix(r, t, m.a, m.b, 0.1 * degree, limit);
        if(away > 30.0) {
            // Beyond 30 degrees the estimate is rejected and the start comes back unchanged, bit
            // for bit.
            EXPECT_EQ(seeded, (PoseVectors{r, t}));
        } else {
            EXPECT_LT((test::toVector(seeded.second) - test::toVector(estimate.second)).norm(), 1e-12);
        }
    }
    const auto [r, t] = test::perturbedStart(m.truth, 41, 0.5, 5.0);
    // Four matches are not enough to try; five are.
    const auto four = storage({m.a->point->begin(), m.a->point->begin() + 4});
    const auto fourB = storage({m.b->point->begin(), m.b->point->begin() + 4});
    // Both the parallax limit and the guard are off, so the number of matches is the only reason
    // for returning the start.
    EXPECT_EQ(reseedPoseFromEssentialMatrix(r, t, four, fourB, 0.0, 0.0), (PoseVectors{r, t}));
}

// Twenty seeds of the ground-truth solve; run with --gtest_also_run_disabled_tests or ctest -L montecarlo.
TEST(CeresGroundTruth, DISABLED_MonteCarlo) {
    // Forty solves, twenty seeds for each of the two lens types. The DISABLED_ prefix keeps them
    // out of a normal run.
    for(uint32_t seed = 100; seed < 120; ++seed) {
        for(const bool fisheye : {false, true}) {
            const test::SyntheticMatches m = test::makeMatches({.count = 2000, .seed = seed, .fisheye = fisheye});
            // The start is 5 to 10 degrees off depending on the seed: seed 100 gives 5 + 100 % 6 =
            // 9 degrees.
            const auto [r, t] = test::perturbedStart(m.truth, seed, 0.5, 5.0 + (seed % 6));
            const auto process = solve(r, t, m.a, m.b);
            ASSERT_EQ(process->status.code, 0u) << seed;
            const auto [rotationError, directionError] =
                test::poseErrorsDeg(m.truth, process->resultRotation, process->resultTranslation);
            EXPECT_LT(rotationError, 0.03) << "seed " << seed << (fisheye ? " fisheye" : "");
            EXPECT_LT(directionError, 0.5) << "seed " << seed << (fisheye ? " fisheye" : "");
        }
    }
}

}  // namespace
}  // namespace vrnf
