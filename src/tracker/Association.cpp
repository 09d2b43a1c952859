#include "tracker/Association.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tracker/BoxMetrics.hpp"
#include "tracker/LinearAssignment.hpp"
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
constexpr float kGatedSimilarity = -1000000.0f;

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

    // Direction consistency, trackers as rows.
    const auto [dy, dx] = speed_direction_batch(detections, previousObservations);
    Eigen::MatrixXf directionScore(m, n);
    for (Eigen::Index d = 0; d < n; ++d) {
        for (Eigen::Index t = 0; t < m; ++t) {
            float cosine = velocities(t, 1) * dx(t, d);
            cosine += velocities(t, 0) * dy(t, d);
            cosine = std::max(std::min(cosine, 1.0f), -1.0f);
            const float angle = std::acos(cosine);
            directionScore(t, d) = (kHalfPi - std::fabs(angle)) / kPi;
        }
    }

    const Eigen::MatrixXf overlap = iou_batch(detections, trackers);
    const Eigen::Index scoreColumn = detections.cols() - 3;
    Eigen::MatrixXf similarity(n, m);
    for (Eigen::Index t = 0; t < m; ++t) {
        const float valid = previousObservations(t, 4) >= 0.0f ? 1.0f : 0.0f;  // NaN: invalid
        for (Eigen::Index d = 0; d < n; ++d) {
            const float directionCost = (valid * directionScore(t, d) * inertia) * detections(d, scoreColumn);
            similarity(d, t) = overlap(d, t) + directionCost;
        }
    }

    const bool spatial = spatialAssociation && detectionPositions.rows() == n && trackerPositions.rows() == m &&
                         detectionPositions.cols() >= 4 && trackerPositions.cols() >= 4;
    // Pair flags, detection-major.
    std::vector<char> bothValid(static_cast<std::size_t>(n * m), 0);
    std::vector<char> withinGate(static_cast<std::size_t>(n * m), 0);
    const auto pair = [m](Eigen::Index d, Eigen::Index t) { return static_cast<std::size_t>(d * m + t); };
    if (spatial) {
        const float w = std::max(0.0f, std::min(1.0f, spatialAssociationWeight));
        for (Eigen::Index d = 0; d < n; ++d) {
            for (Eigen::Index t = 0; t < m; ++t) {
                if (!(detectionPositions(d, 3) > 0.5f) || !(trackerPositions(t, 3) > 0.5f)) continue;
                bothValid[pair(d, t)] = 1;
                const SpatialGate g = spatialGate(detectionPositions, d, trackerPositions, t,
                                                  spatialDistanceThreshold, spatialDepthAwareScale);
                withinGate[pair(d, t)] = g.within() ? 1 : 0;
                if (g.within()) {
                    similarity(d, t) = (1.0f - w) * similarity(d, t) + w * g.proximity();
                } else {
                    similarity(d, t) = kGatedSimilarity;
                }
            }
        }
    }

    std::vector<Eigen::RowVector2i> candidates;
    std::vector<std::vector<float>> cost(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(m)));
    for (Eigen::Index d = 0; d < n; ++d) {
        for (Eigen::Index t = 0; t < m; ++t) cost[d][t] = -similarity(d, t);
    }
    std::vector<int> rowAssignment;
    std::vector<int> columnAssignment;
    execLapjv(cost, rowAssignment, columnAssignment, true, kSolverCostLimit, true);
    for (Eigen::Index d = 0; d < n; ++d) {
        const int t = rowAssignment[static_cast<std::size_t>(d)];
        if (t >= 0) candidates.emplace_back(columnAssignment[static_cast<std::size_t>(t)], t);
    }

    std::vector<int> unmatchedDetections;
    for (int d = 0; d < static_cast<int>(n); ++d) {
        const bool taken = std::any_of(candidates.begin(), candidates.end(),
                                       [d](const Eigen::RowVector2i& c) { return c[0] == d; });
        if (!taken) unmatchedDetections.push_back(d);
    }
    std::vector<int> unmatchedTrackers;
    for (int t = 0; t < static_cast<int>(m); ++t) {
        const bool taken = std::any_of(candidates.begin(), candidates.end(),
                                       [t](const Eigen::RowVector2i& c) { return c[1] == t; });
        if (!taken) unmatchedTrackers.push_back(t);
    }

    std::vector<Eigen::RowVector2i> matches;
    for (const Eigen::RowVector2i& candidate : candidates) {
        const int d = candidate[0];
        const int t = candidate[1];
        const bool gatedOut = spatial && bothValid[pair(d, t)] != 0 && withinGate[pair(d, t)] == 0;
        const bool overlapEnough = overlap(d, t) >= iouThreshold;  // NaN fails
        if (gatedOut || !overlapEnough) {
            unmatchedDetections.push_back(d);
            unmatchedTrackers.push_back(t);
        } else {
            matches.push_back(candidate);
        }
    }
    return {matches, unmatchedDetections, unmatchedTrackers};
}

}  // namespace tavk::impl
