#pragma once

#include "utility/InternalApi.hpp"
// First association round: detections to predicted tracks by overlap, motion direction and,
// optionally, 3D proximity with a depth-dependent distance gate.

#include <tuple>
#include <vector>

#include <Eigen/Core>

namespace tavk::impl {

using AssociationResult = std::tuple<std::vector<Eigen::RowVector2i>, std::vector<int>, std::vector<int>>;

/// Returns (matches as (detection, tracker), unmatched detections, unmatched trackers).
/// `detections` rows hold a box in columns 0-3 and the score in column cols - 3; `trackers` the
/// predicted boxes; `velocities` each tracker's unit direction (vertical, horizontal);
/// `previousObservations` the box each direction is measured from (negative column 4: none);
/// the position matrices hold x, y, z in millimetres and a validity flag in column 3.
TAVK_INTERNAL_API AssociationResult associate(Eigen::MatrixXf detections, Eigen::MatrixXf trackers, float iouThreshold,
                            Eigen::MatrixXf velocities, Eigen::MatrixXf previousObservations, float inertia,
                            const Eigen::MatrixXf& detectionPositions, const Eigen::MatrixXf& trackerPositions,
                            bool spatialAssociation, float spatialAssociationWeight,
                            float spatialDistanceThreshold, float spatialDepthAwareScale);

}  // namespace tavk::impl
