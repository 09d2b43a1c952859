#include "tracker/LinearAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavk::impl {

namespace {

constexpr float kNoLimit = std::numeric_limits<float>::max();

#if defined(__x86_64__)
// Asked once: the search's row comparison takes eight lanes where the processor has them.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Column reduction and reduction transfer. Returns the number of free rows.
int _ccrrt_dense(int n, float* const* cost, int* free_rows, int* x, int* y, float* v) {
    for (int i = 0; i < n; ++i) {
        x[i] = -1;
        v[i] = LARGE_COST;
        y[i] = 0;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float c = cost[i][j];
            if (c < v[j]) {
                v[j] = c;
                y[j] = i;
            }
        }
    }
    for (int j = n - 1; j >= 0; --j) {
        const int i = y[j];
        if (x[i] < 0) {
            x[i] = j;
        } else {
            y[j] = -1;
        }
    }
    int n_free_rows = 0;
    for (int i = 0; i < n; ++i) {
        if (x[i] < 0) {
            free_rows[n_free_rows++] = i;
            continue;
        }
        // A row that is the minimum of several columns has a smallest reduced cost of 0 here, so
        // the transfer leaves its price as it is.
        const int j = x[i];
        float min = LARGE_COST;
        for (int j2 = 0; j2 < n; ++j2) {
            if (j2 == j) continue;
            const float c = cost[i][j2] - v[j2];
            if (c < min) min = c;
        }
        v[j] -= min;
    }
    return n_free_rows;
}

// One pass of augmenting row reduction. Returns the number of rows still free.
int _carr_dense(int n, float* const* cost, int n_free_rows, int* free_rows, int* x, int* y, float* v) {
    int current = 0;
    int new_free_rows = 0;
    long long rr_cnt = 0;
    while (current < n_free_rows) {
        ++rr_cnt;
        const int free_i = free_rows[current++];
        int j1 = 0;
        float v1 = cost[free_i][0] - v[0];
        int j2 = -1;
        float v2 = LARGE_COST;
        for (int j = 1; j < n; ++j) {
            const float c = cost[free_i][j] - v[j];
            if (c < v2) {
                if (c >= v1) {
                    v2 = c;
                    j2 = j;
                } else {
                    v2 = v1;
                    v1 = c;
                    j2 = j1;
                    j1 = j;
                }
            }
        }
        int i0 = y[j1];
        const float v1_new = v[j1] - (v2 - v1);
        const bool v1_lowers = v1_new < v[j1];
        if (rr_cnt < static_cast<long long>(current) * n) {
            if (v1_lowers) {
                v[j1] = v1_new;
            } else if (i0 >= 0 && j2 >= 0) {
                j1 = j2;
                i0 = y[j2];
            }
            if (i0 >= 0) {
                if (v1_lowers) {
                    free_rows[--current] = i0;
                } else {
                    free_rows[new_free_rows++] = i0;
                }
            }
        } else if (i0 >= 0) {
            free_rows[new_free_rows++] = i0;
        }
        x[free_i] = j1;
        y[j1] = free_i;
    }
    return new_free_rows;
}

// A column the scanned row brings closer: its scan position when the row's scan began, and its
// new distance.
struct Improvement {
    int position;
    int column;
    float distance;
};

// The shortest path search's state, kept between calls so a solve allocates nothing once the
// thread has met its size.
struct PathWorkspace {
    std::vector<int> freeRows;
    std::vector<float> v;
    std::vector<int> cols;
    std::vector<int> position;
    std::vector<float> todo;
    std::vector<float> settled;
    std::vector<int> pred;
    std::vector<Improvement> improved;

    void reserve(int n) {
        const auto size = static_cast<std::size_t>(n);
        if (freeRows.size() >= size) return;
        for (auto* ints : {&freeRows, &cols, &position, &pred}) ints->resize(size);
        for (auto* floats : {&v, &todo, &settled}) floats->resize(size);
        improved.resize(size);
    }
};

struct PaddedProblem {
    std::vector<float> storage;
    std::vector<float*> rowPointers;
    std::vector<int> x;
    std::vector<int> y;
};

// Not inlined: in a shared library the thread's address of the workspace costs a call, which
// the compiler would otherwise repeat wherever it reloads a member.
[[gnu::noinline]] PathWorkspace& pathWorkspace() {
    thread_local PathWorkspace workspace;
    return workspace;
}

// The search's arrays by address (the build allows any store to alias a vector's own pointers,
// which would otherwise be reloaded after every write). The scan order lives in `cols` (ready
// [0, lo), scan set [lo, hi), to do [hi, n)) and `position`; everything else is indexed by
// column, so a scanned row is compared with the distances in its own order, without gathering
// its values by position.
struct Search {
    int n;
    float* const* cost;
    const int* y;
    const float* v;
    int* cols;
    int* position;   // of each column in cols
    float* todo;     // distance of a column still to do; -inf once it left, so that no reduced
                     // cost (NaN included) compares below it
    float* settled;  // distance of a column from the moment it joined the scan set
    int* pred;
    Improvement* improved;

    static constexpr float kLeft = -std::numeric_limits<float>::infinity();

    void swapPositions(int a, int b) {
        const int ca = cols[a];
        const int cb = cols[b];
        cols[a] = cb;
        cols[b] = ca;
        position[cb] = a;
        position[ca] = b;
    }

    void settle(int j, float distance) {
        settled[j] = distance;
        todo[j] = kLeft;
    }

    // Gathers every column of smallest distance from position lo on into the scan set
    // [lo, hi), in the order a pass over the positions with swaps leaves them.
    int nearest(int lo) {
        int hi = lo + 1;
        if (hi >= n) return hi;
        float mind = todo[cols[lo]];
        for (int k = hi; k < n; ++k) {
            const float dk = todo[cols[k]];
            if (dk <= mind) {
                if (dk < mind) {
                    hi = lo;
                    mind = dk;
                }
                swapPositions(k, hi++);
            }
        }
        return hi;
    }

    // Writes out the to-do columns j whose reduced cost row[j] - v[j] - h lies below their
    // distance; returns how many. Every column is compared (the ones no longer to do never
    // pass), in blocks whose improvements, rare after a search's first rows, are picked out of a
    // mask.
    int compareRow(const float* row, float h) const {
        int count = 0;
        int j = 0;
        // Locals, as the stores of an improvement could otherwise alias the members.
        const int columns = n;
        const float* prices = v;
        const float* distances = todo;
#if defined(__x86_64__)
        if (kHasAvx2) {
            j = compareRowAvx2(columns, row, prices, distances, h, count);
        } else
#endif
        {
#if defined(__SSE2__)
            const __m128 hs = _mm_set1_ps(h);
            for (; j + 8 <= columns; j += 8) {
                const __m128 cred0 = _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(prices + j)), hs);
                const __m128 cred1 =
                    _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(row + j + 4), _mm_loadu_ps(prices + j + 4)), hs);
                const int better = _mm_movemask_ps(_mm_cmplt_ps(cred0, _mm_loadu_ps(distances + j))) |
                                   (_mm_movemask_ps(_mm_cmplt_ps(cred1, _mm_loadu_ps(distances + j + 4))) << 4);
                if (__builtin_expect(better == 0, 1)) continue;
                alignas(16) float values[8];
                _mm_store_ps(values, cred0);
                _mm_store_ps(values + 4, cred1);
                count = lanes(j, better, values, count);
            }
#endif
        }
        for (; j < columns; ++j) {
            const float cred = row[j] - prices[j] - h;
            if (cred < distances[j]) improved[count++] = {position[j], j, cred};
        }
        return count;
    }

    int lanes(int j, int mask, const float* values, int count) const {
        for (; mask != 0; mask &= mask - 1) {
            const int lane = __builtin_ctz(static_cast<unsigned>(mask));
            improved[count++] = {position[j + lane], j + lane, values[lane]};
        }
        return count;
    }

#if defined(__x86_64__)
    [[gnu::target("avx2")]] int compareRowAvx2(int columns, const float* row, const float* prices,
                                               const float* distances, float h, int& count) const {
        int j = 0;
        const __m256 hs = _mm256_set1_ps(h);
        for (; j + 16 <= columns; j += 16) {
            const __m256 cred0 =
                _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j), _mm256_loadu_ps(prices + j)), hs);
            const __m256 cred1 =
                _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j + 8), _mm256_loadu_ps(prices + j + 8)), hs);
            const int better0 = _mm256_movemask_ps(_mm256_cmp_ps(cred0, _mm256_loadu_ps(distances + j), _CMP_LT_OQ));
            const int better1 =
                _mm256_movemask_ps(_mm256_cmp_ps(cred1, _mm256_loadu_ps(distances + j + 8), _CMP_LT_OQ));
            if (__builtin_expect((better0 | better1) == 0, 1)) continue;
            alignas(32) float values[16];
            _mm256_store_ps(values, cred0);
            _mm256_store_ps(values + 8, cred1);
            count = lanes(j, better0, values, count);
            count = lanes(j + 8, better1, values + 8, count);
        }
        return j;
    }
#endif

    // Relaxes the columns still to do through the scan set; returns a free column reached at
    // the current minimum distance, or -1 with lo and hi written back. A scanned row's
    // improvements are applied in scan order, as a pass over the positions would meet them: a
    // column reached at the minimum joins the scan set by a swap with position hi, which that
    // pass has already left behind, so the later improvements keep the positions they were
    // found at.
    int scan(int* plo, int* phi) {
        int lo = *plo;
        int hi = *phi;
        while (lo != hi) {
            const int jScan = cols[lo];
            const float mind = settled[jScan];
            ++lo;
            const int i = y[jScan];
            const float* row = cost[i];
            const int count = compareRow(row, row[jScan] - v[jScan] - mind);
            // Few, and in column order: an insertion sort by position.
            for (int a = 1; a < count; ++a) {
                const Improvement moved = improved[a];
                int b = a;
                for (; b > 0 && improved[b - 1].position > moved.position; --b) improved[b] = improved[b - 1];
                improved[b] = moved;
            }
            for (int c = 0; c < count; ++c) {
                const int j = improved[c].column;
                const float distance = improved[c].distance;
                pred[j] = i;
                if (distance == mind) {
                    if (y[j] < 0) return j;
                    settle(j, distance);
                    swapPositions(position[j], hi++);
                } else {
                    todo[j] = distance;
                }
            }
        }
        *plo = lo;
        *phi = hi;
        return -1;
    }

    // Shortest augmenting path from `start` to a free column (a modified Dijkstra search);
    // updates the prices of the columns made ready and leaves each column's predecessor in
    // pred. Returns -1 only when no free column can be reached, which a consistent state never
    // produces.
    int path(int start, float* prices) {
        int lo = 0;
        int hi = 0;
        int final_j = -1;
        int n_ready = 0;
        const float* startRow = cost[start];
        for (int i = 0; i < n; ++i) {
            cols[i] = i;
            position[i] = i;
            pred[i] = start;
            todo[i] = startRow[i] - v[i];
        }
        while (final_j == -1) {
            if (lo == hi) {
                if (lo >= n) return -1;  // every column scanned without reaching a free one
                n_ready = lo;
                hi = std::min(nearest(lo), n);
                for (int k = lo; k < hi; ++k) {
                    const int j = cols[k];
                    settle(j, todo[j]);
                    if (y[j] < 0) final_j = j;
                }
            }
            if (final_j == -1) final_j = scan(&lo, &hi);
        }
        const float mind = settled[cols[lo]];
        for (int k = 0; k < n_ready; ++k) {
            const int j = cols[k];
            prices[j] += settled[j] - mind;
        }
        return final_j;
    }
};

// Augments every remaining free row along its shortest path. Returns 0, or -1 when a path is
// inconsistent (guard against looping on a corrupted state).
int _ca_dense(int n, float* const* cost, int n_free_rows, const int* free_rows, int* x, int* y, float* v,
              PathWorkspace& w) {
    Search search{n, cost, y, v, w.cols.data(), w.position.data(), w.todo.data(), w.settled.data(), w.pred.data(),
                  w.improved.data()};
    for (int f = 0; f < n_free_rows; ++f) {
        const int free_i = free_rows[f];
        int j = search.path(free_i, v);
        if (j < 0) return -1;
        const int* pred = search.pred;
        int i = -1;
        int steps = 0;
        while (i != free_i) {
            if (++steps > n) return -1;
            i = pred[j];
            y[j] = i;
            std::swap(j, x[i]);
        }
    }
    return 0;
}

}  // namespace

int lapjv_internal(int n, float* const* cost, int* x, int* y) {
    if (n <= 0) return 0;
    PathWorkspace& w = pathWorkspace();
    w.reserve(n);
    int* free_rows = w.freeRows.data();
    float* v = w.v.data();
    int ret = _ccrrt_dense(n, cost, free_rows, x, y, v);
    int passes = 0;
    while (ret > 0 && passes < 2) {
        ret = _carr_dense(n, cost, ret, free_rows, x, y, v);
        ++passes;
    }
    if (ret > 0) ret = _ca_dense(n, cost, ret, free_rows, x, y, v, w);
    return ret;
}

float execLapjv(const std::vector<std::vector<float>>& cost, std::vector<int>& row_assignment,
                std::vector<int>& column_assignment, bool extend_cost, float cost_limit, bool return_cost) {
    const std::size_t rows = cost.size();
    const std::size_t columns = rows == 0 ? 0 : cost.front().size();
    for (std::size_t i = 1; i < rows; ++i) {
        if (cost[i].size() != columns) {
            throw std::runtime_error(fmt::format(
                "Cost matrix rows must have equal lengths, row {} has {} values and row 0 has {}.", i,
                cost[i].size(), columns));
        }
    }
    row_assignment.assign(rows, -1);
    column_assignment.assign(columns, -1);
    if (rows == 0 || columns == 0) return 0.0f;

    const bool limited = cost_limit < kNoLimit;  // a NaN limit counts as no limit
    std::size_t n = rows;
    if (rows == columns && !extend_cost && !limited) {
        n = rows;
    } else if (rows != columns && !extend_cost) {
        throw std::runtime_error("The `extend_cost` variable should set True");
    } else {
        n = rows + columns;
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) throw std::bad_alloc();

    // Largest finite element and largest magnitude, for the padding and the "never" cost.
    float largest = -1.0f;
    float magnitude = 0.0f;
    for (const auto& row : cost) {
        for (const float c : row) {
            if (!std::isfinite(c)) continue;
            largest = std::max(largest, c);
            magnitude = std::max(magnitude, std::fabs(c));
        }
    }
    float padding = 0.0f;
    if (n != rows) {
        padding = limited ? cost_limit * 0.5f : largest + 1.0f;
        magnitude = std::max(magnitude, std::fabs(padding));
    }
    // A non-finite cost (NaN overlap of two empty boxes, infinities) would poison the prices:
    // it becomes a finite cost above any limit, so the pair is left unassigned whenever an
    // alternative exists.
    const float never = std::min(kNoLimit, std::max(LARGE_COST, 4.0f * magnitude + 1.0f));

    // The padded problem's buffers stay with the thread: the tracker solves one per frame.
    thread_local PaddedProblem padded;
    padded.storage.assign(n * n, padding);
    padded.rowPointers.resize(n);
    padded.x.resize(n);
    padded.y.resize(n);
    auto& rowPointers = padded.rowPointers;
    for (std::size_t i = 0; i < n; ++i) rowPointers[i] = padded.storage.data() + i * n;
    if (n != rows) {
        for (std::size_t i = rows; i < n; ++i) std::fill(rowPointers[i] + columns, rowPointers[i] + n, 0.0f);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const float* source = cost[i].data();
        float* target = rowPointers[i];
        for (std::size_t j = 0; j < columns; ++j) {
            const float c = source[j];
            target[j] = std::isfinite(c) ? c : never;
        }
    }

    const int* x = padded.x.data();
    const int* y = padded.y.data();
    if (lapjv_internal(static_cast<int>(n), rowPointers.data(), padded.x.data(), padded.y.data()) != 0) {
        throw std::runtime_error("The result of lapjv_internal() is invalid.");
    }
    for (std::size_t i = 0; i < rows; ++i) {
        row_assignment[i] = x[i] >= static_cast<int>(columns) ? -1 : x[i];
    }
    for (std::size_t j = 0; j < columns; ++j) {
        column_assignment[j] = y[j] >= static_cast<int>(rows) ? -1 : y[j];
    }
    float total = 0.0f;
    if (return_cost) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (row_assignment[i] != -1) total += rowPointers[i][row_assignment[i]];
        }
    }
    return total;
}

}  // namespace tavk::impl
