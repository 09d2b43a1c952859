#pragma once

#include "tavk/utility/Export.hpp"
// Decoding M-LSD line-segment networks: centre candidates from the heat map, end points from
// the four displacement planes of the tpMap, and the Lines message.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/beta/utilities/IndexOrdering.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta::utilities::MLSDUtils {

/// Segments as (start x, start y, end x, end y) normalised to the model input (not clipped),
/// with the heat value of each segment's centre cell.
struct TAVK_API MlsdLines {
    std::vector<std::array<float, 4>> lines;  ///< the segments
    std::vector<float> scores;                ///< the heat of each segment
};

/// The topK hottest cells whose segment scores above scoreThreshold and is longer than
/// distanceThreshold (tpMap cells), strongest first. `tpMap` is NCHW over `tpMapShape`;
/// channels 1..4 hold the displacements. Throws std::runtime_error.
TAVK_API MlsdLines computeMlsdLines(const std::vector<float>& tpMap, const std::vector<std::uint64_t>& tpMapShape,
                           const std::vector<float>& heat, int topK, float scoreThreshold, float distanceThreshold,
                           std::uint32_t inputWidth, std::uint32_t inputHeight);

/// One Line per segment. Scores within 0.1 of [0, 1] are clipped into it (an info line each);
/// a segment scoring further out, or NaN, is left out with a warning instead of failing the
/// whole message. Throws std::runtime_error when the list lengths differ.
TAVK_API std::shared_ptr<Lines> createLinesMessage(const MlsdLines& lines);

}  // namespace tavk::beta::utilities::MLSDUtils
