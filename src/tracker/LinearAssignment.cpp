#include "tracker/LinearAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavk::impl {

namespace {

constexpr float kNoLimit = std::numeric_limits<float>::max();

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

// The shortest path search's state, kept between calls so a solve allocates nothing once the
// thread has met its size. The columns are held in scan order (`cols`), and with each one its
// distance and price at the same position, so the inner loops read them in sequence.
struct PathWorkspace {
    std::vector<int> freeRows;
    std::vector<float> v;
    std::vector<int> cols;
    std::vector<float> d;      // d of cols[k]
    std::vector<float> price;  // v of cols[k], fixed during one search
    std::vector<int> pred;     // pred of cols[k]
    std::vector<int> predByColumn;

    void reserve(int n) {
        const auto size = static_cast<std::size_t>(n);
        if (freeRows.size() >= size) return;
        for (auto* ints : {&freeRows, &cols, &pred, &predByColumn}) ints->resize(size);
        for (auto* floats : {&v, &d, &price}) floats->resize(size);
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

inline void swapScanPositions(PathWorkspace& w, int a, int b) {
    std::swap(w.cols[a], w.cols[b]);
    std::swap(w.d[a], w.d[b]);
    std::swap(w.price[a], w.price[b]);
    std::swap(w.pred[a], w.pred[b]);
}

// Gathers every column of smallest d from position lo on into the scan set [lo, hi).
int _find_dense(int n, int lo, PathWorkspace& w) {
    int hi = lo + 1;
    if (hi >= n) return hi;
    const float* d = w.d.data();
    float mind = d[lo];
    for (int k = hi; k < n; ++k) {
        if (d[k] <= mind) {
            if (d[k] < mind) {
                hi = lo;
                mind = d[k];
            }
            swapScanPositions(w, k, hi++);
        }
    }
    return hi;
}

// One scanned row's relaxation of the columns still to do, positions [hi, n).
struct RowScan {
    PathWorkspace& w;
    const int* y;
    const float* row;
    int i;
    float mind;
    float h;
    int hi;

    // Lowers position k to cred_ij; returns a free column reached at the minimum distance, or
    // -1. A column reached at the minimum joins the scan set by a swap with hi <= k, so the
    // positions after k keep their values: several reduced costs can be compared at once and
    // the few that improve handled in order, with the same arithmetic as one at a time.
    int relax(int k, float cred_ij) {
        w.d[k] = cred_ij;
        w.pred[k] = i;
        if (cred_ij == mind) {
            const int j = w.cols[k];
            if (y[j] < 0) return j;
            swapScanPositions(w, k, hi++);
        }
        return -1;
    }

    int relaxTail(int k, int n) {
        const int* cols = w.cols.data();
        const float* price = w.price.data();
        const float* d = w.d.data();
        for (; k < n; ++k) {
            const float cred_ij = row[cols[k]] - price[k] - h;
            if (cred_ij < d[k]) {
                const int j = relax(k, cred_ij);
                if (j >= 0) return j;
            }
        }
        return -1;
    }

    int relaxLanes(int k, int better, const float* lanes) {
        for (; better != 0; better &= better - 1) {
            const int lane = __builtin_ctz(static_cast<unsigned>(better));
            const int j = relax(k + lane, lanes[lane]);
            if (j >= 0) return j;
        }
        return -1;
    }

    int relaxAll(int n) {
        int k = hi;
#if defined(__SSE2__)
        const int* cols = w.cols.data();
        const float* price = w.price.data();
        const float* d = w.d.data();
        const __m128 hs = _mm_set1_ps(h);
        for (; k + 8 <= n; k += 8) {
            const __m128 c0 = _mm_setr_ps(row[cols[k]], row[cols[k + 1]], row[cols[k + 2]], row[cols[k + 3]]);
            const __m128 c1 = _mm_setr_ps(row[cols[k + 4]], row[cols[k + 5]], row[cols[k + 6]], row[cols[k + 7]]);
            const __m128 cred0 = _mm_sub_ps(_mm_sub_ps(c0, _mm_loadu_ps(price + k)), hs);
            const __m128 cred1 = _mm_sub_ps(_mm_sub_ps(c1, _mm_loadu_ps(price + k + 4)), hs);
            const int better = _mm_movemask_ps(_mm_cmplt_ps(cred0, _mm_loadu_ps(d + k))) |
                               (_mm_movemask_ps(_mm_cmplt_ps(cred1, _mm_loadu_ps(d + k + 4))) << 4);
            if (__builtin_expect(better == 0, 1)) continue;  // improvements are rare
            alignas(16) float lanes[8];
            _mm_store_ps(lanes, cred0);
            _mm_store_ps(lanes + 4, cred1);
            const int j = relaxLanes(k, better, lanes);
            if (j >= 0) return j;
        }
#endif
        return relaxTail(k, n);
    }

};

// Relaxes the columns still to do through the scan set; returns a free column reached at the
// current minimum distance, or -1 with lo and hi written back.
int _scan_dense(int n, float* const* cost, int* plo, int* phi, PathWorkspace& w, const int* y, const float* v) {
    int lo = *plo;
    int hi = *phi;
    while (lo != hi) {
        const int jScan = w.cols[lo];
        const float mind = w.d[lo];
        ++lo;
        const int i = y[jScan];
        const float* row = cost[i];
        RowScan scan{w, y, row, i, mind, row[jScan] - v[jScan] - mind, hi};
        const int j = scan.relaxAll(n);
        if (j >= 0) return j;
        hi = scan.hi;
    }
    *plo = lo;
    *phi = hi;
    return -1;
}

// Shortest augmenting path from `start` to a free column (a modified Dijkstra search); updates
// the prices of the columns made ready and leaves each column's predecessor in
// w.predByColumn. Returns -1 only when no free column can be reached, which a consistent state
// never produces.
int find_path_dense(int n, float* const* cost, int start, const int* y, float* v, PathWorkspace& w) {
    int lo = 0;
    int hi = 0;
    int final_j = -1;
    int n_ready = 0;
    const float* startRow = cost[start];
    for (int i = 0; i < n; ++i) {
        w.cols[i] = i;
        w.pred[i] = start;
        w.price[i] = v[i];
        w.d[i] = startRow[i] - v[i];
    }
    while (final_j == -1) {
        if (lo == hi) {
            if (lo >= n) return -1;  // every column scanned without reaching a free one
            n_ready = lo;
            hi = std::min(_find_dense(n, lo, w), n);
            for (int k = lo; k < hi; ++k) {
                const int j = w.cols[k];
                if (y[j] < 0) final_j = j;
            }
        }
        if (final_j == -1) final_j = _scan_dense(n, cost, &lo, &hi, w, y, v);
    }
    const float mind = w.d[lo];
    for (int k = 0; k < n_ready; ++k) v[w.cols[k]] += w.d[k] - mind;
    for (int k = 0; k < n; ++k) w.predByColumn[w.cols[k]] = w.pred[k];
    return final_j;
}

// Augments every remaining free row along its shortest path. Returns 0, or -1 when a path is
// inconsistent (guard against looping on a corrupted state).
int _ca_dense(int n, float* const* cost, int n_free_rows, const int* free_rows, int* x, int* y, float* v,
              PathWorkspace& w) {
    for (int f = 0; f < n_free_rows; ++f) {
        const int free_i = free_rows[f];
        int j = find_path_dense(n, cost, free_i, y, v, w);
        if (j < 0) return -1;
        const int* pred = w.predByColumn.data();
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
