#include "tavk/common/Keypoint.hpp"

#include <stdexcept>

namespace tavk {

void validateKeypointEdges(const std::vector<KeypointEdge>& edges, std::size_t count) {
    for (const auto& edge : edges) {
        if (edge[0] >= count || edge[1] >= count) throw std::invalid_argument("Edge index out of range.");
        if (edge[0] == edge[1]) throw std::invalid_argument("Self-loop edges are not allowed.");
    }
}

KeypointsList::KeypointsList(std::vector<Keypoint> keypoints, std::vector<KeypointEdge> edges)
    : keypoints(std::move(keypoints)), edges(std::move(edges)) {
    validateKeypointEdges(this->edges, this->keypoints.size());
}

SpatialKeypointsList::SpatialKeypointsList(std::vector<SpatialKeypoint> keypoints, std::vector<KeypointEdge> edges,
                                           LengthUnit unit)
    : keypoints(std::move(keypoints)), edges(std::move(edges)), unit(unit) {
    validateKeypointEdges(this->edges, this->keypoints.size());
}

}  // namespace tavk
