#pragma once

#include "utility/InternalApi.hpp"
// Minimum-cost linear assignment: the dense Jonker-Volgenant shortest augmenting path solver and
// a wrapper that pads rectangular problems with the price of leaving a row or column unassigned.

#include <vector>

namespace tavk::impl {

/// Cost that stands for "no value yet" in the solver's searches.
inline constexpr float LARGE_COST = 1000000.0f;

/// Solves `cost` (rows × columns). `row_assignment[i]` receives the column of row i and
/// `column_assignment[j]` the row of column j, or -1 when unassigned. With `extend_cost` the
/// problem is padded to (rows + columns) squared; a finite `cost_limit` L makes a pair worth
/// assigning only when its cost is below L. Non-finite costs never match. Returns the summed cost
/// of the assigned pairs when `return_cost`, else 0. An empty matrix gives empty assignments;
/// rows of different lengths are refused.
TAVK_INTERNAL_API float execLapjv(const std::vector<std::vector<float>>& cost, std::vector<int>& row_assignment,
                std::vector<int>& column_assignment, bool extend_cost, float cost_limit, bool return_cost);

/// Solves the n × n problem given as n row pointers; fills x (column of each row) and y (row of
/// each column). Returns 0 on success.
TAVK_INTERNAL_API int lapjv_internal(int n, float* const* cost, int* x, int* y);

}  // namespace tavk::impl
