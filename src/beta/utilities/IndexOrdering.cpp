#include "tavk/beta/utilities/IndexOrdering.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "beta/utilities/IndexSelection.hpp"

namespace tavk::beta::utilities::MLSDUtils {

std::vector<std::int64_t> argsortAscending(const std::vector<float>& values) {
    std::vector<std::int64_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    const float* v = values.data();
    detail::argsortIndices(order.data(), static_cast<std::int64_t>(order.size()),
                           [v](std::int64_t a, std::int64_t b) { return detail::lessWithNan(v[a], v[b]); });
    return order;
}

std::vector<std::int64_t> argsortDescending(const std::vector<float>& values) {
    std::vector<float> flipped(values.size());
    std::transform(values.begin(), values.end(), flipped.begin(), [](float v) { return -v; });
    return argsortAscending(flipped);
}

std::vector<std::int64_t> topKIndicesByScore(const std::vector<float>& scores, int k) {
    if (k <= 0) throw std::runtime_error("topk_n must be a positive integer.");
    if (scores.empty()) throw std::runtime_error("Expected a non-empty heat tensor.");
    const auto n = static_cast<std::int64_t>(scores.size());
    const std::int64_t m = std::min<std::int64_t>(k, n);
    std::vector<std::int64_t> entries(scores.size());
    std::iota(entries.begin(), entries.end(), 0);
    detail::argpartition(scores.data(), entries.data(), n, n - m);
    const std::vector<std::int64_t> selected(entries.end() - m, entries.end());
    std::vector<float> flipped(selected.size());
    std::transform(selected.begin(), selected.end(), flipped.begin(), [&](std::int64_t i) { return -scores[i]; });
    std::vector<std::int64_t> result;
    result.reserve(selected.size());
    for (const auto position : argsortAscending(flipped)) result.push_back(selected[position]);
    return result;
}

}  // namespace tavk::beta::utilities::MLSDUtils
