#pragma once

#include "tavk/utility/Export.hpp"
// The one ranking order of the decoders, ties included: the permutations of NumPy's
// argsort(kind='quicksort') and argpartition.

#include <cstdint>
#include <vector>

namespace tavk::beta::utilities::MLSDUtils {

/// Indices 0..n-1 ordered by ascending value; NaN after every number.
TAVK_API std::vector<std::int64_t> argsortAscending(const std::vector<float>& values);
/// argsortAscending of the values with their sign bit flipped; NaN stays last.
TAVK_API std::vector<std::int64_t> argsortDescending(const std::vector<float>& values);
/// Indices of the min(k, n) highest scores, highest first. Throws std::runtime_error
/// "topk_n must be a positive integer." for k <= 0, "Expected a non-empty heat tensor." for no scores.
TAVK_API std::vector<std::int64_t> topKIndicesByScore(const std::vector<float>& scores, int k);

}  // namespace tavk::beta::utilities::MLSDUtils
