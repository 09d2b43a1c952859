#pragma once
// Heat-map keypoints whose peak is NaN have no place or score: they leave the message, with
// the label names and edges that belong to them, instead of failing the message builder.

#include <spdlog/logger.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavk/beta/utilities/KeypointsUtils.hpp"

namespace tavk::parser {

struct ScoredKeypoints {
    beta::utilities::KeypointsUtils::KeypointCoordinates coordinates;
    std::vector<float> scores;
    std::vector<std::string> labelNames;
    std::vector<beta::KeypointEdge> edges;
};

/// `decoded` (two coordinates and a score per keypoint) without its NaN-scored keypoints, one
/// warning each. An edge touching a dropped keypoint goes; one past the keypoints throws
/// std::invalid_argument when `outOfRangeThrows`, else goes as well.
template <class Decoded>
ScoredKeypoints withoutNaN(const Decoded& decoded, const std::vector<std::string>& labelNames,
                           const std::vector<beta::KeypointEdge>& edges, spdlog::logger& logger, const char* parserName,
                           bool outOfRangeThrows) {
    ScoredKeypoints kept;
    kept.coordinates.dimension = decoded.dimension;
    const std::size_t count = decoded.scores.size();
    std::vector<std::int64_t> renumbered(count, -1);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(decoded.scores[i])) {
            logger.warn("{} dropped keypoint {}: its heat map peak is NaN.", parserName, i);
            continue;
        }
        // A keypoint past the names keeps none, so the builder still fails for it if it stays.
        if (i < labelNames.size()) kept.labelNames.push_back(labelNames[i]);
        renumbered[i] = next++;
        kept.coordinates.coordinates.push_back(decoded.coordinates[2 * i]);
        kept.coordinates.coordinates.push_back(decoded.coordinates[2 * i + 1]);
        kept.scores.push_back(decoded.scores[i]);
    }
    for (const auto& edge : edges) {
        if (edge[0] >= count || edge[1] >= count) {
            if (outOfRangeThrows) throw std::invalid_argument("Edge index out of range.");
            continue;
        }
        if (renumbered[edge[0]] < 0 || renumbered[edge[1]] < 0) continue;
        kept.edges.push_back({static_cast<std::uint32_t>(renumbered[edge[0]]), static_cast<std::uint32_t>(renumbered[edge[1]])});
    }
    return kept;
}

}  // namespace tavk::parser
