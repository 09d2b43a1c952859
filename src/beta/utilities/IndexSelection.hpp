#pragma once

#include "utility/InternalApi.hpp"
// Index sorting and selection that reproduce NumPy's introsort argsort and introselect
// argpartition step for step, so that equal values end in the same order as there. The
// comparison is a callable less(i, j) on the original indices, which keeps the algorithms
// checkable with any comparison.

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace tavk::beta::utilities::detail {

/// How often the worst-case fallbacks ran; for tests.
struct TAVK_INTERNAL_API SelectionFallbacks {
    int heapsorts = 0;
    int medianOfMedians = 0;
};

/// a < b, with NaN after every number and NaN equal to NaN.
template <class T>
bool lessWithNan(T a, T b) {
    return a < b || (b != b && a == a);
}

inline int floorLog2(std::int64_t n) {
    int depth = 0;
    for (auto u = static_cast<std::uint64_t>(n); u >>= 1;) ++depth;
    return depth;
}

// Sifts `lifted` down from heap position i (1-based: position k is entries[k - 1]) of a heap
// of `size` entries.
template <class Less>
void siftDown(std::int64_t* entries, std::int64_t lifted, std::int64_t i, std::int64_t size, const Less& less) {
    for (std::int64_t j = i << 1; j <= size;) {
        if (j < size && less(entries[j - 1], entries[j])) ++j;
        if (!less(lifted, entries[j - 1])) break;
        entries[i - 1] = entries[j - 1];
        i = j;
        j += j;
    }
    entries[i - 1] = lifted;
}

template <class Less>
void heapsortIndices(std::int64_t* entries, std::int64_t n, const Less& less) {
    for (std::int64_t l = n >> 1; l > 0; --l) siftDown(entries, entries[l - 1], l, n, less);
    for (; n > 1;) {
        const std::int64_t lifted = entries[n - 1];
        entries[n - 1] = entries[0];
        --n;
        siftDown(entries, lifted, 1, n, less);
    }
}

/// Sorts entries[0..n) ascending by less (introsort: median-of-3 quicksort, insertion sort
/// below 17 entries, heapsort when the depth budget runs out).
template <class Less>
void argsortIndices(std::int64_t* entries, std::int64_t n, const Less& less, SelectionFallbacks* fallbacks = nullptr) {
    constexpr std::int64_t smallRange = 15;
    std::int64_t lo = 0;
    std::int64_t hi = n - 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<int> budgets;
    int depth = floorLog2(n) * 2;
    for (;;) {
        if (depth < 0) {
            if (fallbacks) ++fallbacks->heapsorts;
            heapsortIndices(entries + lo, hi - lo + 1, less);
        } else {
            while (hi - lo > smallRange) {
                const std::int64_t mid = lo + ((hi - lo) >> 1);
                if (less(entries[mid], entries[lo])) std::swap(entries[mid], entries[lo]);
                if (less(entries[hi], entries[mid])) std::swap(entries[hi], entries[mid]);
                if (less(entries[mid], entries[lo])) std::swap(entries[mid], entries[lo]);
                const std::int64_t pivot = entries[mid];
                std::int64_t i = lo;
                std::int64_t j = hi - 1;
                std::swap(entries[mid], entries[j]);
                for (;;) {
                    do ++i;
                    while (less(entries[i], pivot));
                    do --j;
                    while (less(pivot, entries[j]));
                    if (i >= j) break;
                    std::swap(entries[i], entries[j]);
                }
                std::swap(entries[i], entries[hi - 1]);
                // The larger part waits on the stack.
                if (i - lo < hi - i) {
                    ranges.emplace_back(i + 1, hi);
                    hi = i - 1;
                } else {
                    ranges.emplace_back(lo, i - 1);
                    lo = i + 1;
                }
                budgets.push_back(--depth);
            }
            for (std::int64_t k = lo + 1; k <= hi; ++k) {
                const std::int64_t lifted = entries[k];
                std::int64_t gap = k;
                while (gap > lo && less(lifted, entries[gap - 1])) {
                    entries[gap] = entries[gap - 1];
                    --gap;
                }
                entries[gap] = lifted;
            }
        }
        if (ranges.empty()) break;
        std::tie(lo, hi) = ranges.back();
        ranges.pop_back();
        depth = budgets.back();
        budgets.pop_back();
    }
}

template <class Less>
TAVK_INTERNAL_API void introselectIndices(std::int64_t* entries, std::int64_t n, std::int64_t kth, const Less& less,
                        bool inexact, SelectionFallbacks* fallbacks);

// Median of the five entries at `group` (partly ordering them); returns its position 0..4.
template <class Less>
std::int64_t medianOfFive(std::int64_t* group, const Less& less) {
    auto order = [&](int a, int b) {
        if (less(group[a], group[b])) std::swap(group[a], group[b]);
    };
    order(1, 0);
    order(4, 3);
    order(3, 0);
    order(4, 1);
    order(2, 1);
    if (less(group[3], group[2])) return less(group[3], group[1]) ? 1 : 3;
    return 2;
}

// Gathers the medians of the complete groups of five at the front and returns the position
// of their median.
template <class Less>
std::int64_t medianOfMedians(std::int64_t* entries, std::int64_t count, const Less& less, bool inexact,
                             SelectionFallbacks* fallbacks) {
    const std::int64_t groups = count / 5;
    for (std::int64_t g = 0; g < groups; ++g) {
        const std::int64_t m = medianOfFive(entries + 5 * g, less);
        std::swap(entries[5 * g + m], entries[g]);
    }
    if (groups > 2) introselectIndices(entries, groups, groups / 2, less, inexact, fallbacks);
    return groups / 2;
}

/// Moves the entry an ascending sort puts at kth to kth, lesser-or-equal ones before it and
/// greater-or-equal ones after (introselect). `inexact` marks floating values, which take the
/// maximum scan when kth is the last position. Callers keep 0 <= kth < n.
template <class Less>
void introselectIndices(std::int64_t* entries, std::int64_t n, std::int64_t kth, const Less& less, bool inexact,
                        SelectionFallbacks* fallbacks) {
    if (kth < 3) {
        for (std::int64_t i = 0; i <= kth; ++i) {
            std::int64_t minimum = i;
            for (std::int64_t k = i + 1; k < n; ++k) {
                if (less(entries[k], entries[minimum])) minimum = k;
            }
            std::swap(entries[i], entries[minimum]);
        }
        return;
    }
    if (inexact && kth == n - 1) {
        std::int64_t maximum = 0;
        for (std::int64_t k = 1; k < n; ++k) {
            if (!less(entries[k], entries[maximum])) maximum = k;
        }
        std::swap(entries[kth], entries[maximum]);
        return;
    }
    std::int64_t lo = 0;
    std::int64_t hi = n - 1;
    int depth = floorLog2(n) * 2;
    while (lo + 1 < hi) {
        std::int64_t ll = lo + 1;
        std::int64_t hh = hi;
        if (depth > 0 || hh - ll < 5) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (less(entries[hi], entries[mid])) std::swap(entries[hi], entries[mid]);
            if (less(entries[hi], entries[lo])) std::swap(entries[hi], entries[lo]);
            if (less(entries[lo], entries[mid])) std::swap(entries[lo], entries[mid]);
            std::swap(entries[mid], entries[lo + 1]);
        } else {
            if (fallbacks) ++fallbacks->medianOfMedians;
            const std::int64_t mid = ll + medianOfMedians(entries + ll, hh - ll, less, inexact, fallbacks);
            std::swap(entries[mid], entries[lo]);
            --ll;
            ++hh;
        }
        --depth;
        const std::int64_t pivot = entries[lo];
        for (;;) {
            do ++ll;
            while (less(entries[ll], pivot));
            do --hh;
            while (less(pivot, entries[hh]));
            if (hh < ll) break;
            std::swap(entries[ll], entries[hh]);
        }
        std::swap(entries[lo], entries[hh]);
        if (hh >= kth) hi = hh - 1;
        if (hh <= kth) lo = ll;
    }
    if (hi == lo + 1 && less(entries[hi], entries[lo])) std::swap(entries[hi], entries[lo]);
}

/// NumPy's argpartition step on `values` through the index vector `entries` (permuted in place).
template <class T>
void argpartition(const T* values, std::int64_t* entries, std::int64_t n, std::int64_t kth) {
    introselectIndices(
        entries, n, kth, [values](std::int64_t a, std::int64_t b) { return lessWithNan(values[a], values[b]); }, true,
        nullptr);
}

}  // namespace tavk::beta::utilities::detail
