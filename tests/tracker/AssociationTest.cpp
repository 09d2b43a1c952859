#include <vector>

#include <gtest/gtest.h>

#include "tracker/Association.hpp"
#include "tracker/ClassState.hpp"
#include "tracker/TrackerTestSupport.hpp"

namespace {

using tavk::impl::associate;
using tavk::test::rowsOf;

constexpr float kInertia = 0.3941737f;

struct Outcome {
    std::vector<std::pair<int, int>> matches;
    std::vector<int> detections;
    std::vector<int> trackers;
};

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
    const Eigen::MatrixXf dets = rowsOf({{16, 0, 26, 10, 1, 0, 0}, {24, 0, 34, 10, 1, 0, 1}});
    const Eigen::MatrixXf velocities = rowsOf({{0, 1}});
    const Eigen::MatrixXf previous = rowsOf({{20, 0, 30, 10, 1}});
    const Outcome withDirection = run(dets, trks, 0.1f, {}, {}, {}, velocities, previous);
    EXPECT_EQ(withDirection.matches, (Pairs{{1, 0}}));

    // A detection behind, not overlapping: similarity below -0.01, never matched even alone.
    const Eigen::MatrixXf behind = rowsOf({{-40, 0, -30, 10, 1, 0, 0}});
    const Outcome alone = run(behind, trks, 0.0f, {}, {}, {}, velocities, previous);
    EXPECT_TRUE(alone.matches.empty());
    EXPECT_EQ(alone.detections, (Indices{0}));

    // Score 0 or no previous observation: no direction term, so a pure overlap tie.
    const Eigen::MatrixXf zeroScore = rowsOf({{-40, 0, -30, 10, 0, 0, 0}});
    const Outcome neutral = run(zeroScore, trks, 0.0f, {}, {}, {}, velocities, previous);
    EXPECT_EQ(neutral.matches, (Pairs{{0, 0}}));  // cost 0 is below the limit 0.01
}

TEST(Association, SpatialGateAndProximity) {
    const Eigen::MatrixXf dets = rowsOf({{0, 0, 10, 10, 0.9f, 0, 0}});
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 10, 10, 0}});
    Spatial spatial{true, 0.5f, 500.0f, 0.0f};
    const auto positions = [](float x, float z, float valid) { return rowsOf({{x, 0, z, valid}}); };

    // Farther than the gate: never matched, whatever the overlap.
    EXPECT_TRUE(run(dets, trks, 0.3f, positions(0, 2000, 1), positions(600, 2000, 1), spatial).matches.empty());
    // Exactly at the gate: inside.
    EXPECT_EQ(run(dets, trks, 0.3f, positions(0, 2000, 1), positions(500, 2000, 1), spatial).matches.size(), 1u);
    // The gate grows with depth: 500 · (1 + 2 m · 0.5) = 1000 mm.
    Spatial scaled = spatial;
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
    const Eigen::MatrixXf trks = rowsOf({{0, 0, 10, 9, 0}, {0, 0, 10, 6, 0}});
    const Eigen::MatrixXf detPos = rowsOf({{0, 0, 2000, 1}});
    const Eigen::MatrixXf trkPos = rowsOf({{400, 0, 2000, 1}, {0, 0, 2000, 1}});
    const auto winner = [&](float weight) {
        const Outcome o = run(dets, trks, 0.3f, detPos, trkPos, Spatial{true, weight, 500.0f, 0.0f});
        return o.matches.empty() ? -1 : o.matches.front().second;
    };
    EXPECT_EQ(winner(0.0f), 0);
    EXPECT_EQ(winner(1.0f), 1);
    EXPECT_EQ(winner(1.5f), 1);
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
    const Eigen::MatrixXf trkPos = rowsOf({{0, 0, 2000, 1}, {5000, 0, 2000, 1}});

    Eigen::MatrixXf tied = rowsOf({{0.49f, 0.50f}});
    classState.apply_spatial_tiebreak(tied, detPos, trkPos);
    EXPECT_FLOAT_EQ(tied(0, 0), 0.6175f);  // weight limited to 0.25
    EXPECT_FLOAT_EQ(tied(0, 1), 0.375f);

    Eigen::MatrixXf apart = rowsOf({{0.40f, 0.50f}});
    classState.apply_spatial_tiebreak(apart, detPos, trkPos);
    EXPECT_EQ(apart, rowsOf({{0.40f, 0.50f}}));

    Eigen::MatrixXf single = rowsOf({{0.5f}});
    classState.apply_spatial_tiebreak(single, detPos, rowsOf({{0, 0, 2000, 1}}));
    EXPECT_EQ(single(0, 0), 0.5f);  // fewer than two trackers: unchanged
}

}  // namespace
