/*
 * Checks how detections are paired with trackers by box overlap, direction of motion and 3D
 * position. Small hand-worked scenes go through `run`, which fills in neutral motion data and
 * turns the result into plain vectors. Crowded random scenes are then compared with an assignment
 * solved by SciPy in a Python process, and the last test calls the tie-break of near-equal scores
 * directly. Box rows hold two corners and then, for detections and previous observations, a score;
 * velocities are stored as (dy, dx).
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/PythonPeer.hpp"
#include "tracker/BoxMetrics.hpp"

#include "tracker/Association.hpp"
#include "tracker/ClassState.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::impl::associate;
using tavk::test::rowsOf;

// Weight of the direction term. That term is a value from -0.5 to 0.5 times this weight times the
// detection score, so at score 1 it moves a similarity by at most about 0.197.
constexpr float kInertia = 0.3941737f;

// Result of one association. A match is (detection row, tracker row), and the other two lists hold
// the rows left over on each side.
struct Outcome {
    std::vector<std::pair<int, int>> matches;
    std::vector<int> detections;
    std::vector<int> trackers;
};

// Switches and limits of the 3D terms, off by default. `distance` is the gate in millimetres, and
// `depthScale` widens it per metre of depth.
struct Spatial {
    bool on = false;
    float weight = 0.5f;
    float distance = 500.0f;
    float depthScale = 0.0f;
};

// Trackers without previous observations unless `previous` is given.
Outcome run(const Eigen::MatrixXf& dets, const Eigen::MatrixXf& trks, float threshold,
            const Eigen::MatrixXf& detPositions = Eigen::MatrixXf(), const Eigen::MatrixXf& trkPositions = Eigen::MatrixXf(),
            Spatial spatial = {}, Eigen::MatrixXf velocities = Eigen::MatrixXf(),
            Eigen::MatrixXf previous = Eigen::MatrixXf()) {
    // An empty matrix stands for "not given". The score of -1 in the filled-in rows marks a
    // tracker without a previous observation, which disables its direction term, so such calls are
    // decided by overlap and, if on, the spatial terms.
    if (velocities.size() == 0) velocities = Eigen::MatrixXf::Zero(trks.rows(), 2);
    if (previous.size() == 0) previous = Eigen::MatrixXf::Constant(trks.rows(), 5, -1.0f);
    auto [matches, unmatchedDetections, unmatchedTrackers] =
        associate(dets, trks, threshold, velocities, previous, kInertia, detPositions, trkPositions, spatial.on,
                  spatial.weight, spatial.distance, spatial.depthScale);
    Outcome o;
    for (const auto& m : matches) o.matches.emplace_back(m[0], m[1]);
    o.detections = unmatchedDetections;
    o.trackers = unmatchedTrackers;
    return o;
}

using Pairs = std::vector<std::pair<int, int>>;
using Indices = std::vector<int>;

TEST(Association, EmptySides) {
    // Zero rows but the full column count, so the matrix still has the shape of a detection list.
    const Eigen::MatrixXf none(0, 7);
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 1, 1, 0}, {2, 2, 3, 3, 0}, {4, 4, 5, 5, 0}});
    const Outcome noDetections = run(none, trks, 0.3f);
    EXPECT_TRUE(noDetections.matches.empty());
    EXPECT_TRUE(noDetections.detections.empty());
    EXPECT_EQ(noDetections.trackers, (Indices{0, 1, 2}));

    const Eigen::MatrixXf dets = rowsOf({{0, 0, 1, 1, 0.9f, 0, 0}, {2, 2, 3, 3, 0.9f, 0, 1}});
    const Outcome noTrackers = run(dets, Eigen::MatrixXf(0, 5), 0.3f);
    EXPECT_TRUE(noTrackers.matches.empty());
    EXPECT_EQ(noTrackers.detections, (Indices{0, 1}));
    EXPECT_TRUE(noTrackers.trackers.empty());
}

TEST(Association, OverlapThresholdFiltersTheSolversPair) {
    // Overlap 0.5: (0, 0, 2, 2) against (0, 0, 2, 1) shares half of the larger box.
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 2, 2, 0.9f, 0, 0}});
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 2, 1, 0}});
    const Outcome low = run(dets, trks, 0.3f);
    EXPECT_EQ(low.matches, (Pairs{{0, 0}}));
    EXPECT_TRUE(low.detections.empty());
    EXPECT_TRUE(low.trackers.empty());

    // The same pair is now refused, and both of its rows must come back as unmatched instead of
    // vanishing from the result.
    const Outcome high = run(dets, trks, 0.6f);
    EXPECT_TRUE(high.matches.empty());
    EXPECT_EQ(high.detections, (Indices{0}));
    EXPECT_EQ(high.trackers, (Indices{0}));

    const Outcome equal = run(dets, trks, 0.5f);  // equality passes
    EXPECT_EQ(equal.matches, (Pairs{{0, 0}}));
}

TEST(Association, DirectionTermRewardsDetectionsAhead) {
    // The tracker moves right (velocity (0, 1)); its previous box is its predicted box. Two
    // detections overlap that box equally, one behind and one ahead; the one ahead wins.
    const Eigen::MatrixXf trks = rowsOf({{20, 0, 30, 10, 0}});
    // Both boxes share 6 of 10 columns with the tracker: 60 / 140 = 0.43. Their centres lie at x =
    // 21 and 29 against the previous 25, so the direction term is about -0.197 for the first and
    // +0.197 for the second, giving 0.23 against 0.63.
    const Eigen::MatrixXf dets = rowsOf({{16, 0, 26, 10, 1, 0, 0}, {24, 0, 34, 10, 1, 0, 1}});
    const Eigen::MatrixXf velocities = rowsOf({{0, 1}});
    const Eigen::MatrixXf previous = rowsOf({{20, 0, 30, 10, 1}});
    const Outcome withDirection = run(dets, trks, 0.1f, {}, {}, {}, velocities, previous);
    EXPECT_EQ(withDirection.matches, (Pairs{{1, 0}}));

    // A detection behind, not overlapping: similarity below -0.01, never matched even alone.
    const Eigen::MatrixXf behind = rowsOf({{-40, 0, -30, 10, 1, 0, 0}});
    // Threshold 0 lets an overlap of 0 through, so it is the direction term that refuses the pair
    // here: its similarity is about -0.197.
    const Outcome alone = run(behind, trks, 0.0f, {}, {}, {}, velocities, previous);
    EXPECT_TRUE(alone.matches.empty());
    EXPECT_EQ(alone.detections, (Indices{0}));

    // Score 0 or no previous observation: no direction term, so a pure overlap tie.
    const Eigen::MatrixXf zeroScore = rowsOf({{-40, 0, -30, 10, 0, 0, 0}});
    // The direction term is multiplied by the detection score, so score 0 cancels it although the
    // box lies behind the motion.
    const Outcome neutral = run(zeroScore, trks, 0.0f, {}, {}, {}, velocities, previous);
    EXPECT_EQ(neutral.matches, (Pairs{{0, 0}}));  // cost 0 is below the limit 0.01
}

TEST(Association, SpatialGateAndProximity) {
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 10, 10, 0.9f, 0, 0}});
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 10, 10, 0}});
    Spatial spatial{true, 0.5f, 500.0f, 0.0f};
    // Builds a one-row position matrix of x, y, z in millimetres and a validity flag.
    const auto positions = [](float x, float z, float valid) { return rowsOf({{x, 0, z, valid}}); };

    // Farther than the gate: never matched, whatever the overlap.
    EXPECT_TRUE(run(dets, trks, 0.3f, positions(0, 2000, 1), positions(600, 2000, 1), spatial).matches.empty());
    // Exactly at the gate: inside.
    EXPECT_EQ(run(dets, trks, 0.3f, positions(0, 2000, 1), positions(500, 2000, 1), spatial).matches.size(), 1u);
    // The gate grows with depth: 500 · (1 + 2 m · 0.5) = 1000 mm.
    Spatial scaled = spatial;
    // At 900 mm apart the pair would fail the unscaled gate of 500 mm, so a match shows that depth
    // was taken into account.
    scaled.depthScale = 0.5f;
    EXPECT_EQ(run(dets, trks, 0.3f, positions(0, 2000, 1), positions(900, 2000, 1), scaled).matches.size(), 1u);
    // An unknown point (flag exactly 0.5 counts as unknown): scored as without spatial terms.
    EXPECT_EQ(run(dets, trks, 0.3f, positions(0, 2000, 0.5f), positions(5000, 2000, 1), spatial).matches.size(), 1u);
    // Position matrices of the wrong size switch the terms off without an error.
    EXPECT_EQ(run(dets, trks, 0.3f, Eigen::MatrixXf(0, 4), positions(5000, 2000, 1), spatial).matches.size(), 1u);
}

TEST(Association, SpatialWeightDecidesBetweenOverlapAndProximity) {
    // Tracker 0 overlaps more, tracker 1 sits at the detection's position.
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 10, 10, 0.9f, 0, 0}});
    // Overlaps with the detection are 90 / 100 = 0.9 and 60 / 100 = 0.6. Both pass the threshold,
    // so neither tracker is ruled out before the weight matters.
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 10, 9, 0}, {0, 0, 10, 6, 0}});
    const Eigen::MatrixXf detPos = rowsOf({{0, 0, 2000, 1}});
    // Tracker 0 is 400 mm away, still inside the 500 mm gate; beyond it the gate would decide and
    // not the weight.
    const Eigen::MatrixXf trkPos = rowsOf({{400, 0, 2000, 1}, {0, 0, 2000, 1}});
    const auto winner = [&](float weight) {
        const Outcome o = run(dets, trks, 0.3f, detPos, trkPos, Spatial{true, weight, 500.0f, 0.0f});
        // -1 makes a missing match fail the comparison instead of reading the front of an empty
        // vector.
        return o.matches.empty() ? -1 : o.matches.front().second;
    };
    EXPECT_EQ(winner(0.0f), 0);
    EXPECT_EQ(winner(1.0f), 1);
    // A weight above 1 must still pick the nearer tracker.
    EXPECT_EQ(winner(1.5f), 1);
}

TEST(Association, AnOverlappingPairIsNotGivenUpForPairsTheThresholdRefuses) {
    // Detection 0 overlaps tracker 0 by 0.43 but lies behind its motion; each of the two far
    // pairs (0, 1) and (1, 0) lies ahead of its tracker's motion. Together those would score more
    // than (0, 0), yet the threshold refuses both, which would leave all four unmatched.
    const Eigen::MatrixXf trks = rowsOf({{4, 0, 14, 10, 0}, {300, 0, 310, 10, 0}});
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 10, 10, 0.9f, 0, 0}, {395, 0, 405, 10, 0.9f, 0, 1}});
    const Eigen::MatrixXf velocities = rowsOf({{0, 1}, {0, -1}});
    // Previous centres are x = 25 and 305. Pair (0, 0) scores 0.43 - 0.18 = 0.25, while (0, 1) and
    // (1, 0) score 0.18 each, 0.35 together. A solver that applied the threshold only afterwards
    // would choose those two and lose the valid match.
    const Eigen::MatrixXf previous = rowsOf({{20, 0, 30, 10, 1}, {300, 0, 310, 10, 1}});
    const Outcome o = run(dets, trks, 0.4f, {}, {}, {}, velocities, previous);
    EXPECT_EQ(o.matches, (Pairs{{0, 0}}));
    EXPECT_EQ(o.detections, (Indices{1}));
    EXPECT_EQ(o.trackers, (Indices{1}));
}

// Crowded random scenes: the matches are SciPy's optimum of the padded problem in which every
// pair the threshold refuses is forbidden, the similarity worked out here in double precision.
TEST(Association, MatchesAreSciPysOptimumOverThePairsTheThresholdAccepts) {
    constexpr int kScenes = 40;
    constexpr float kThreshold = 0.3f;
    // Leaving everything unassigned costs at most (50 + 39) · 0.005 = 0.445, so an optimum never
    // contains a pair at this cost.
    constexpr double kForbidden = 1e6;
    // The fixed seed makes the scenes repeatable. Adding or reordering draws below changes every
    // later scene.
    std::mt19937 rng(95);
    std::uniform_real_distribution<float> position(0.0f, 300.0f);
    std::uniform_real_distribution<float> size(15.0f, 60.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto box = [&](Eigen::MatrixXf& rows, Eigen::Index r) {
        rows(r, 0) = position(rng);
        rows(r, 1) = position(rng);
        rows(r, 2) = rows(r, 0) + size(rng);
        rows(r, 3) = rows(r, 1) + size(rng);
    };
    std::vector<Outcome> outcomes;
    std::vector<std::pair<int, int>> shapes;
    std::string text;
    for (int scene = 0; scene < kScenes; ++scene) {
        // The two counts cycle with periods 7 and 5, so detections outnumber trackers in some
        // scenes and are outnumbered in others.
        const int n = 20 + scene % 7 * 5;
        const int m = 15 + scene % 5 * 6;
        Eigen::MatrixXf dets(n, 7);
        Eigen::MatrixXf trks(m, 5);
        Eigen::MatrixXf velocities(m, 2);
        Eigen::MatrixXf previous(m, 5);
        for (int d = 0; d < n; ++d) {
            box(dets, d);
            dets(d, 4) = unit(rng);
            dets(d, 5) = 0;
            dets(d, 6) = static_cast<float>(d);
        }
        for (int t = 0; t < m; ++t) {
            box(trks, t);
            trks(t, 4) = 0;
            const float angle = unit(rng) * 6.2831853f;
            // A unit vector in (dy, dx) order, hence sine first.
            velocities(t, 0) = std::sin(angle);
            velocities(t, 1) = std::cos(angle);
            box(previous, t);
            // About a fifth of the trackers get no previous observation, so both cases of the
            // direction term occur.
            previous(t, 4) = unit(rng) < 0.2f ? -1.0f : 1.0f;
        }
        outcomes.push_back(run(dets, trks, kThreshold, {}, {}, {}, velocities, previous));
        shapes.emplace_back(n, m);

        const Eigen::MatrixXf overlap = tavk::impl::iou_batch(dets, trks);
        // Padding gives each detection and each tracker a dummy partner, so a full assignment of
        // the square can leave any of them unmatched.
        const int size = n + m;
        std::vector<double> square(static_cast<std::size_t>(size * size), 0.0);
        for (int r = 0; r < size; ++r) {
            for (int c = 0; c < size; ++c) {
                double& cost = square[static_cast<std::size_t>(r * size + c)];
                if (r >= n || c >= m) {
                    // An unmatched detection and an unmatched tracker cost 0.005 each. A pair is
                    // therefore worth taking while its cost is below 0.01, the limit seen in the
                    // direction test; dummies paired with each other are free.
                    cost = r >= n && c >= m ? 0.0 : 0.005;  // leaving a side unassigned
                    continue;
                }
                // Equality passes, as in the threshold test. The overlap comes from the project's
                // own function in float, so a borderline pair is not judged differently through
                // rounding here.
                if (!(overlap(r, c) >= kThreshold)) {
                    cost = kForbidden;
                    continue;
                }
                const double ddx = (dets(r, 0) + dets(r, 2)) / 2.0 - (previous(c, 0) + previous(c, 2)) / 2.0;
                const double ddy = (dets(r, 1) + dets(r, 3)) / 2.0 - (previous(c, 1) + previous(c, 3)) / 2.0;
                // The small addend avoids dividing by zero when the two centres coincide; the
                // cosine is then 0 and the direction term neutral.
                const double norm = std::hypot(ddx, ddy) + 1e-6;
                // The velocity's second column goes with x and its first with y. Clamping keeps
                // rounding from pushing the value outside the domain of acos.
                const double cosine = std::clamp(velocities(c, 1) * ddx / norm + velocities(c, 0) * ddy / norm, -1.0, 1.0);
                // Maps the angle to 0.5 straight ahead, 0 sideways and -0.5 straight behind.
                const double direction = (M_PI / 2 - std::acos(cosine)) / M_PI;
                const double valid = previous(c, 4) >= 0 ? 1.0 : 0.0;
                cost = -(overlap(r, c) + valid * direction * kInertia * dets(r, 4));
            }
        }
        text += std::to_string(size) + "\n";
        // 17 significant digits bring each double back exactly, so SciPy solves the very same
        // costs.
        for (const double v : square) text += fmt::format("{:.17g} ", v);
        text += "\n";
    }
    tavk::test::ScratchFile input("tracker-association");
    input.write(text);
    // One Python run solves all scenes. Its output is read in the same order: a total, then the
    // chosen column for each row.
    std::istringstream reference(tavk::test::runPythonPeer(tavk::test::peerScript("lsa_reference.py"), {input.path()}));

    int matched = 0;
    for (int scene = 0; scene < kScenes; ++scene) {
        SCOPED_TRACE(fmt::format("scene {}", scene));
        const auto [n, m] = shapes[static_cast<std::size_t>(scene)];
        double total = 0.0;
        // The total is read to step past it and to notice truncated output; it is not compared.
        ASSERT_TRUE(reference >> total) << "reference output ended early";
        Pairs expected;
        Indices freeDetections;
        std::vector<bool> trackerTaken(static_cast<std::size_t>(m), false);
        for (int r = 0; r < n + m; ++r) {
            int c = -1;
            reference >> c;
            // Dummy rows are skipped only after their column is read, otherwise the next scene
            // would start at the wrong number.
            if (r >= n) continue;
            if (c < m) {
                expected.emplace_back(r, c);
                trackerTaken[static_cast<std::size_t>(c)] = true;
            } else {
                freeDetections.push_back(r);
            }
        }
        Indices freeTrackers;
        for (int t = 0; t < m; ++t) {
            if (!trackerTaken[static_cast<std::size_t>(t)]) freeTrackers.push_back(t);
        }
        const Outcome& o = outcomes[static_cast<std::size_t>(scene)];
        // Vectors are compared element by element, so the order counts too: matches by ascending
        // detection, leftovers by ascending row.
        EXPECT_EQ(o.matches, expected);
        EXPECT_EQ(o.detections, freeDetections);
        EXPECT_EQ(o.trackers, freeTrackers);
        matched += static_cast<int>(expected.size());
    }
    // Guards against a comparison that passes because hardly anything matches: more than 200 pairs
    // are needed over the 40 scenes.
    EXPECT_GT(matched, kScenes * 5);  // the scenes are crowded enough to exercise the groups
}

// The second round's 3D tie-break of near-equal scores.
TEST(Association, SpatialTieBreakBlendsOnlyNearTies) {
    tavk::ObjectTrackerProperties properties;
    properties.spatialAssociation = true;
    properties.spatialAssociationWeight = 1.0f;
    properties.spatialDistanceThreshold = 0.5f;
    tavk::impl::OCSTracker::State state(tavk::impl::TrackerParameters::fromProperties(properties));
    tavk::impl::OCSTracker::State::ClassState classState(state, 10, 1, 0.3f, 1, "giou", kInertia);
    const Eigen::MatrixXf detPos = rowsOf({{0, 0, 2000, 1}});
    // Tracker 0 is at the detection's position and tracker 1 is 5 m away, so their proximities are
    // 1 and 0.
    const Eigen::MatrixXf trkPos = rowsOf({{0, 0, 2000, 1}, {5000, 0, 2000, 1}});

    Eigen::MatrixXf tied = rowsOf({{0.49f, 0.50f}});
    classState.apply_spatial_tiebreak(tied, detPos, trkPos);
    // The scores differ by 0.01 and are blended in place: 0.75 · 0.49 + 0.25 · 1 = 0.6175 and 0.75
    // · 0.50 + 0.25 · 0 = 0.375. The nearer tracker now leads, although the configured weight of 1
    // is not used in full.
    EXPECT_FLOAT_EQ(tied(0, 0), 0.6175f);  // weight limited to 0.25
    EXPECT_FLOAT_EQ(tied(0, 1), 0.375f);

    Eigen::MatrixXf apart = rowsOf({{0.40f, 0.50f}});
    classState.apply_spatial_tiebreak(apart, detPos, trkPos);
    // A gap of 0.10 is no near tie, so the row must stay exactly as it was, even though the lower
    // score belongs to the nearer tracker.
    EXPECT_EQ(apart, rowsOf({{0.40f, 0.50f}}));

    Eigen::MatrixXf single = rowsOf({{0.5f}});
    classState.apply_spatial_tiebreak(single, detPos, rowsOf({{0, 0, 2000, 1}}));
    EXPECT_EQ(single(0, 0), 0.5f);  // fewer than two trackers: unchanged
}

}  // namespace
