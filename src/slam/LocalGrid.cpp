#include "slam/LocalGrid.hpp"

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace tavk::impl {

namespace {

struct Accumulator {
    double x = 0, y = 0, z = 0, grey = 0;
    int n = 0;
    void add(float px, float py, float pz, std::uint8_t g) {
        x += px;
        y += py;
        z += pz;
        grey += g;
        ++n;
    }
    GridCell cell() const {
        return {float(x / n), float(y / n), float(z / n), static_cast<std::uint8_t>(std::lround(grey / n))};
    }
};

std::int64_t key(int ix, int iy, int iz = 0) {
    return (std::int64_t(ix & 0x1FFFFF) << 42) | (std::int64_t(iy & 0x1FFFFF) << 21) | std::int64_t(iz & 0x1FFFFF);
}

int cellOf(float v, float size) {
    return static_cast<int>(std::floor(v / size));
}

/// The mean points of the cells of `a` and of `b` (when given), sorted by position for
/// reproducible maps and databases.
std::vector<GridCell> sortedCells(const std::vector<Accumulator>& a, const std::vector<Accumulator>* b) {
    std::vector<GridCell> out;
    out.reserve(a.size() + (b ? b->size() : 0));
    for (const auto& c : a) out.push_back(c.cell());
    if (b)
        for (const auto& c : *b) out.push_back(c.cell());
    std::sort(out.begin(), out.end(), [](const GridCell& u, const GridCell& v) {
        return std::tie(u.x, u.y, u.z) < std::tie(v.x, v.y, v.z);
    });
    return out;
}

/// Accumulators by cell key in the order the cells are first met, found through an open-addressing
/// index (linear probing). A frame meets a few thousand cells and the rays look them up some
/// hundred thousand times, so a node per cell and a hash bucket chase per lookup would cost more
/// than the work itself.
class CellTable {
public:
    explicit CellTable(std::size_t expected) { resize(std::max<std::size_t>(64, expected * 2)); }

    /// The cell of `key`, made empty (n == 0) when it is new.
    Accumulator& operator[](std::int64_t key) {
        std::size_t i = slotOf(key);
        while (slots[i].index >= 0) {
            if (slots[i].key == key) return cells[std::size_t(slots[i].index)];
            i = (i + 1) & mask;
        }
        if (2 * (cells.size() + 1) > slots.size()) {
            resize(slots.size() * 2);
            return (*this)[key];
        }
        slots[i] = {key, static_cast<int>(cells.size())};
        keys.push_back(key);
        cells.emplace_back();
        return cells.back();
    }

    /// The cells' mean points, sorted by position for reproducible maps and databases.
    std::vector<GridCell> collect() const { return sortedCells(cells, nullptr); }
    const std::vector<Accumulator>& accumulators() const { return cells; }

private:
    struct Slot {
        std::int64_t key = 0;
        int index = -1;
    };

    std::size_t slotOf(std::int64_t key) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift);
    }

    void resize(std::size_t wanted) {
        std::size_t size = 64;
        int bits = 6;
        while (size < wanted) {
            size *= 2;
            ++bits;
        }
        shift = 64 - bits;
        mask = size - 1;
        slots.assign(size, Slot{});
        for (std::size_t n = 0; n < cells.size(); ++n) {
            // Rehash: every cell's key is kept beside it for this.
            std::size_t i = slotOf(keys[n]);
            while (slots[i].index >= 0) i = (i + 1) & mask;
            slots[i] = {keys[n], static_cast<int>(n)};
        }
    }

    std::vector<Slot> slots;
    std::vector<Accumulator> cells;
    std::vector<std::int64_t> keys;
    std::size_t mask = 0;
    int shift = 0;
};

/// Plane cells over a box of cell indices, found through a dense index: the rays look cells up
/// some hundred thousand times per frame, mostly near the camera. A cell outside the box (a mean
/// rounded past the box's margin) goes to a table beside it.
class PlaneCells {
public:
    PlaneCells(int minX, int minY, int maxX, int maxY, std::size_t expected)
        : x0(minX), y0(minY), width(maxX - minX + 1), height(maxY - minY + 1), outside(16) {
        index.assign(std::size_t(width) * std::size_t(height), -1);
        cells.reserve(expected);
    }

    /// The cell (ix, iy), made empty (n == 0) when it is new.
    Accumulator& at(int ix, int iy) {
        const auto u = static_cast<unsigned>(ix - x0), v = static_cast<unsigned>(iy - y0);
        if (u >= static_cast<unsigned>(width) || v >= static_cast<unsigned>(height)) return outside[key(ix, iy)];
        int& i = index[std::size_t(v) * std::size_t(width) + u];
        if (i < 0) {
            i = static_cast<int>(cells.size());
            cells.emplace_back();
        }
        return cells[std::size_t(i)];
    }

    std::vector<GridCell> collect() const { return sortedCells(cells, &outside.accumulators()); }

private:
    int x0, y0, width, height;
    std::vector<int> index;
    std::vector<Accumulator> cells;
    CellTable outside;
};

/// The cells of a ray's steps first..first+7: step s lies at s / steps of the way from (ox, oy)
/// along (dx, dy). Eight lanes at once, with the same float operations in the same order as the
/// one-step loop, so the cells are the same.
__attribute__((target("avx"))) void eightStepCellsAvx(float ox, float oy, float dx, float dy, int first, int steps,
                                                      float cellSize, int* ix, int* iy) {
    const __m256 s = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(first)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 f = _mm256_div_ps(s, _mm256_set1_ps(static_cast<float>(steps)));
    const __m256 size = _mm256_set1_ps(cellSize);
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(ox), _mm256_mul_ps(f, _mm256_set1_ps(dx)));
    const __m256 y = _mm256_add_ps(_mm256_set1_ps(oy), _mm256_mul_ps(f, _mm256_set1_ps(dy)));
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ix),
                        _mm256_cvttps_epi32(_mm256_round_ps(_mm256_div_ps(x, size), down)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(iy),
                        _mm256_cvttps_epi32(_mm256_round_ps(_mm256_div_ps(y, size), down)));
}

void eightStepCellsPlain(float ox, float oy, float dx, float dy, int first, int steps, float cellSize, int* ix,
                         int* iy) {
    for (int i = 0; i < 8; ++i) {
        const float f = static_cast<float>(first + i) / static_cast<float>(steps);
        ix[i] = cellOf(ox + f * dx, cellSize);
        iy[i] = cellOf(oy + f * dy, cellSize);
    }
}

}  // namespace

LocalGrid makeLocalGrid(const MapperFrame& frame, const GridParameters& p) {
    LocalGrid grid;
    grid.cellSize = p.cellSize;
    const auto& L = frame.camera.localTransform;
    grid.viewPoint = {L(0, 3), L(1, 3), L(2, 3)};
    if (frame.depth.empty() || !frame.camera.isValid()) return grid;
    const int depthType = frame.depth.type();

    cv::Mat grey = frame.image;
    if (!grey.empty() && grey.channels() == 3) {
        cv::Mat converted;
        cv::cvtColor(grey, converted, cv::COLOR_BGR2GRAY);
        grey = converted;
    }
    const bool sameSize = !grey.empty() && grey.size() == frame.depth.size() && grey.type() == CV_8UC1;
    const double fx = frame.camera.fx, fy = frame.camera.fy, cx = frame.camera.cx, cy = frame.camera.cy;
    const int step = std::max(1, p.depthDecimation);
    const std::size_t samples =
        std::size_t((frame.depth.rows + step - 1) / step) * std::size_t((frame.depth.cols + step - 1) / step);

    CellTable ground(samples / 4), obstacles(samples / 4);
    for (int v = 0; v < frame.depth.rows; v += step) {
        const auto* depthRow = frame.depth.ptr(v);
        const std::uint8_t* greyRow = sameSize ? grey.ptr<std::uint8_t>(v) : nullptr;
        for (int u = 0; u < frame.depth.cols; u += step) {
            float z = 0;
            if (depthType == CV_16UC1)
                z = reinterpret_cast<const std::uint16_t*>(depthRow)[u] * 0.001f;
            else if (depthType == CV_32FC1)
                z = reinterpret_cast<const float*>(depthRow)[u];
            if (!(z > 0) || !std::isfinite(z) || (p.rangeMax > 0 && z > p.rangeMax)) continue;
            const float xc = static_cast<float>((u - cx) * z / fx), yc = static_cast<float>((v - cy) * z / fy);
            const float bx = L(0, 0) * xc + L(0, 1) * yc + L(0, 2) * z + L(0, 3);
            const float by = L(1, 0) * xc + L(1, 1) * yc + L(1, 2) * z + L(1, 3);
            const float bz = L(2, 0) * xc + L(2, 1) * yc + L(2, 2) * z + L(2, 3);
            const std::uint8_t g = greyRow ? greyRow[u] : std::uint8_t(255);
            if (bz >= p.minGroundHeight && bz <= p.maxGroundHeight) {
                ground[key(cellOf(bx, p.cellSize), cellOf(by, p.cellSize))].add(bx, by, bz, g);
            } else if (bz > p.maxGroundHeight && (p.maxObstacleHeight == 0 || bz <= p.maxObstacleHeight)) {
                obstacles[key(cellOf(bx, p.cellSize), cellOf(by, p.cellSize), cellOf(bz, p.cellSize))].add(bx, by, bz,
                                                                                                            g);
            }
        }
    }
    grid.ground = ground.collect();
    grid.obstacles = obstacles.collect();

    // Free space: the ground, and the cells a ray from the camera crosses before an obstacle.
    // Every ray runs from the camera's cell to an obstacle's, inside the box of those cells and
    // the ground's; a margin of two takes in a mean or a step rounded into the next cell. A box
    // too large to index (tiny cells over a long range) leaves every cell to the table.
    const int viewX = cellOf(grid.viewPoint[0], p.cellSize), viewY = cellOf(grid.viewPoint[1], p.cellSize);
    int minX = viewX, maxX = viewX, minY = viewY, maxY = viewY;
    for (const auto* cells : {&grid.ground, &grid.obstacles}) {
        for (const auto& c : *cells) {
            const int ix = cellOf(c.x, p.cellSize), iy = cellOf(c.y, p.cellSize);
            minX = std::min(minX, ix), maxX = std::max(maxX, ix);
            minY = std::min(minY, iy), maxY = std::max(maxY, iy);
        }
    }
    constexpr double maxIndexed = 1 << 20;
    if ((double(maxX) - minX + 5) * (double(maxY) - minY + 5) > maxIndexed) minX = maxX = viewX, minY = maxY = viewY;
    PlaneCells empty(minX - 2, minY - 2, maxX + 2, maxY + 2, grid.ground.size() * 4);
    for (const auto& c : grid.ground) empty.at(cellOf(c.x, p.cellSize), cellOf(c.y, p.cellSize)).add(c.x, c.y, 0, 0);
    if (p.rayTracing) {
        static const bool hasAvx = __builtin_cpu_supports("avx");
        const float ox = grid.viewPoint[0], oy = grid.viewPoint[1];
        for (const auto& c : grid.obstacles) {
            const float dx = c.x - ox, dy = c.y - oy;
            const float length = std::hypot(dx, dy);
            const int steps = static_cast<int>(length / (0.5f * p.cellSize));
            const int endX = cellOf(c.x, p.cellSize), endY = cellOf(c.y, p.cellSize);
            // Half-cell steps meet most cells twice running: the second visit would change nothing.
            // The steps' cells come eight at a time, with a plain run-time choice of instructions
            // (a compiler-made resolver would break sanitizer builds).
            int lastX = 0, lastY = 0;
            bool any = false;
            int ix[8], iy[8];
            for (int first = 0; first < steps; first += 8) {
                if (hasAvx)
                    eightStepCellsAvx(ox, oy, dx, dy, first, steps, p.cellSize, ix, iy);
                else
                    eightStepCellsPlain(ox, oy, dx, dy, first, steps, p.cellSize, ix, iy);
                const int count = std::min(8, steps - first);
                bool ended = false;
                for (int i = 0; i < count; ++i) {
                    if (std::abs(ix[i] - endX) <= 1 && std::abs(iy[i] - endY) <= 1) {
                        ended = true;
                        break;
                    }
                    if (any && ix[i] == lastX && iy[i] == lastY) continue;
                    any = true;
                    lastX = ix[i];
                    lastY = iy[i];
                    auto& a = empty.at(ix[i], iy[i]);
                    if (a.n == 0) a.add((ix[i] + 0.5f) * p.cellSize, (iy[i] + 0.5f) * p.cellSize, 0, 0);
                }
                if (ended) break;
            }
        }
    }
    grid.empty = empty.collect();
    return grid;
}

}  // namespace tavk::impl
