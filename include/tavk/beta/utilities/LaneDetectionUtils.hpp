#pragma once

#include "tavk/utility/Export.hpp"
// Decoding Ultra-Fast-Lane-Detection (row-anchor) outputs into lanes of points.

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta::utilities::LaneDetectionUtils {

/// `values` of shape (N, gridingNum + 1, clsNumPerLane, L), first batch item only: one lane per
/// L, its points bottom-up as fractions of the input size; a lane seen on 2 rows or fewer stays
/// empty. Throws std::runtime_error for bad settings or values that do not cover the shape.
TAVK_API std::vector<std::vector<Point2f>> decodeUfld(const std::vector<float>& values, const std::vector<std::uint64_t>& shape,
                                             const std::vector<std::int64_t>& rowAnchors, std::int64_t gridingNum,
                                             std::int64_t clsNumPerLane, std::uint32_t inputWidth,
                                             std::uint32_t inputHeight);

/// One cluster per lane, labelled by its position.
TAVK_API std::shared_ptr<Clusters> createClustersMessage(const std::vector<std::vector<Point2f>>& lanes);

}  // namespace tavk::beta::utilities::LaneDetectionUtils
