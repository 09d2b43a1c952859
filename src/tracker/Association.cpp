#include "tracker/Association.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tracker/BoxMetrics.hpp"
#include "tracker/LinearAssignment.hpp"
#include "tracker/OverlapPairs.hpp"
#include "tracker/SpatialGate.hpp"

namespace tavk::impl {

namespace {

// One unit in the last place below the correctly rounded π/2 and π: the values the direction
// score has always been computed with.
constexpr float kHalfPi = 1.5707963f;
constexpr float kPi = 3.1415925f;
static_assert(std::bit_cast<std::uint32_t>(kHalfPi) == 0x3FC90FDAu);
static_assert(std::bit_cast<std::uint32_t>(kPi) == 0x40490FDAu);

constexpr float kSolverCostLimit = 0.01f;

struct Candidate {
    int detection;
    int tracker;
    float similarity;
};

std::vector<int> allIndices(Eigen::Index count) {
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (Eigen::Index i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = static_cast<int>(i);
    return indices;
}

}  // namespace

AssociationResult associate(Eigen::MatrixXf detections, Eigen::MatrixXf trackers, float iouThreshold,
                            Eigen::MatrixXf velocities, Eigen::MatrixXf previousObservations, float inertia,
                            const Eigen::MatrixXf& detectionPositions, const Eigen::MatrixXf& trackerPositions,
                            bool spatialAssociation, float spatialAssociationWeight,
                            float spatialDistanceThreshold, float spatialDepthAwareScale) {
    const Eigen::Index n = detections.rows();
    const Eigen::Index m = trackers.rows();
    if (n == 0) return AssociationResult(std::vector<Eigen::RowVector2i>(), std::vector<int>(), allIndices(m));
    if (m == 0) return AssociationResult(std::vector<Eigen::RowVector2i>(), allIndices(n), std::vector<int>());

    // Only a pair whose overlap reaches the threshold, and that the spatial gate lets through,
    // can end as a match. Others are left out of the assignment: a pair the threshold refuses
    // afterwards would only cost a detection and a tracker that could have matched each other.
    const bool spatial = spatialAssociation && detectionPositions.rows() == n && trackerPositions.rows() == m &&
                         detectionPositions.cols() >= 4 && trackerPositions.cols() >= 4;
    const float w = std::max(0.0f, std::min(1.0f, spatialAssociationWeight));
    const Eigen::Index scoreColumn = detections.cols() - 3;
    std::vector<Candidate> candidates;
    for (const OverlapPair& p : overlapPairs(detections, trackers, iouThreshold)) {
        const Eigen::Index d = p.detection;
        const Eigen::Index t = p.tracker;
        const auto [dy, dx] = speed_direction_of(detections, d, previousObservations, t);
        float cosine = velocities(t, 1) * dx;
        cosine += velocities(t, 0) * dy;
        cosine = std::max(std::min(cosine, 1.0f), -1.0f);
        const float angle = std::acos(cosine);
        const float directionScore = (kHalfPi - std::fabs(angle)) / kPi;
        const float valid = previousObservations(t, 4) >= 0.0f ? 1.0f : 0.0f;  // NaN: invalid
        const float directionCost = (valid * directionScore * inertia) * detections(d, scoreColumn);
        float similarity = p.overlap + directionCost;
        if (spatial && detectionPositions(d, 3) > 0.5f && trackerPositions(t, 3) > 0.5f) {
            const SpatialGate g = spatialGate(detectionPositions, d, trackerPositions, t, spatialDistanceThreshold,
                                              spatialDepthAwareScale);
            if (!g.within()) continue;
            similarity = (1.0f - w) * similarity + w * g.proximity();
        }
        candidates.push_back({p.detection, p.tracker, similarity});
    }

    // Pairs that share no detection or tracker, directly or through other pairs, do not affect
    // each other's assignment: each connected group is solved on its own, with the same optimum
    // as one solve of the whole matrix.
    std::vector<int> parent(static_cast<std::size_t>(n + m));
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    const auto root = [&parent](int i) {
        while (parent[static_cast<std::size_t>(i)] != i) {
            parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
            i = parent[static_cast<std::size_t>(i)];
        }
        return i;
    };
    for (const Candidate& c : candidates) {
        const int a = root(c.detection);
        const int b = root(static_cast<int>(n) + c.tracker);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }
    // Members of each group in ascending order, detections then trackers; position within it.
    std::vector<std::vector<int>> groupRows(static_cast<std::size_t>(n + m));
    std::vector<std::vector<int>> groupColumns(static_cast<std::size_t>(n + m));
    std::vector<int> position(static_cast<std::size_t>(n + m));
    for (int d = 0; d < static_cast<int>(n); ++d) {
        auto& rows = groupRows[static_cast<std::size_t>(root(d))];
        position[static_cast<std::size_t>(d)] = static_cast<int>(rows.size());
        rows.push_back(d);
    }
    for (int t = 0; t < static_cast<int>(m); ++t) {
        auto& columns = groupColumns[static_cast<std::size_t>(root(static_cast<int>(n) + t))];
        position[static_cast<std::size_t>(n + t)] = static_cast<int>(columns.size());
        columns.push_back(t);
    }
    std::vector<std::vector<Candidate>> groupPairs(static_cast<std::size_t>(n + m));
    for (const Candidate& c : candidates) groupPairs[static_cast<std::size_t>(root(c.detection))].push_back(c);

    std::vector<int> trackerOf(static_cast<std::size_t>(n), -1);
    std::vector<std::vector<float>> cost;
    std::vector<int> rowAssignment;
    std::vector<int> columnAssignment;
    for (std::size_t g = 0; g < groupPairs.size(); ++g) {
        const std::vector<Candidate>& pairs = groupPairs[g];
        if (pairs.empty()) continue;
        const std::vector<int>& rows = groupRows[g];
        const std::vector<int>& columns = groupColumns[g];
        cost.assign(rows.size(), std::vector<float>(columns.size(), std::numeric_limits<float>::infinity()));
        for (const Candidate& c : pairs) {
            cost[static_cast<std::size_t>(position[static_cast<std::size_t>(c.detection)])]
                [static_cast<std::size_t>(position[static_cast<std::size_t>(n + c.tracker)])] = -c.similarity;
        }
        execLapjv(cost, rowAssignment, columnAssignment, true, kSolverCostLimit, true);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int c = rowAssignment[r];
            // A pair outside the candidates costs more than leaving both unassigned, so the
            // solver never takes one; the test keeps that visible.
            if (c >= 0 && std::isfinite(cost[r][static_cast<std::size_t>(c)])) {
                trackerOf[static_cast<std::size_t>(rows[r])] = columns[static_cast<std::size_t>(c)];
            }
        }
    }

    std::vector<Eigen::RowVector2i> matches;
    std::vector<int> unmatchedDetections;
    std::vector<char> trackerTaken(static_cast<std::size_t>(m), 0);
    for (int d = 0; d < static_cast<int>(n); ++d) {
        const int t = trackerOf[static_cast<std::size_t>(d)];
        if (t < 0) {
            unmatchedDetections.push_back(d);
        } else {
            matches.emplace_back(d, t);
            trackerTaken[static_cast<std::size_t>(t)] = 1;
        }
    }
    std::vector<int> unmatchedTrackers;
    for (int t = 0; t < static_cast<int>(m); ++t) {
        if (trackerTaken[static_cast<std::size_t>(t)] == 0) unmatchedTrackers.push_back(t);
    }
    return {matches, unmatchedDetections, unmatchedTrackers};
}

}  // namespace tavk::impl
