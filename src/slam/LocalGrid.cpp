#include "slam/LocalGrid.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>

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

std::vector<GridCell> collect(const std::unordered_map<std::int64_t, Accumulator>& cells) {
    std::vector<GridCell> out;
    out.reserve(cells.size());
    for (const auto& [k, a] : cells) out.push_back(a.cell());
    // Hash order is not stable between runs: sort for reproducible maps and databases.
    std::sort(out.begin(), out.end(), [](const GridCell& a, const GridCell& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    return out;
}

}  // namespace

LocalGrid makeLocalGrid(const MapperFrame& frame, const GridParameters& p) {
    LocalGrid grid;
    grid.cellSize = p.cellSize;
    const auto& L = frame.camera.localTransform;
    grid.viewPoint = {L(0, 3), L(1, 3), L(2, 3)};
    if (frame.depth.empty() || !frame.camera.isValid()) return grid;

    cv::Mat grey = frame.image;
    if (!grey.empty() && grey.channels() == 3) {
        cv::Mat converted;
        cv::cvtColor(grey, converted, cv::COLOR_BGR2GRAY);
        grey = converted;
    }
    const bool sameSize = !grey.empty() && grey.size() == frame.depth.size() && grey.type() == CV_8UC1;
    const double fx = frame.camera.fx, fy = frame.camera.fy, cx = frame.camera.cx, cy = frame.camera.cy;
    const int step = std::max(1, p.depthDecimation);

    std::unordered_map<std::int64_t, Accumulator> ground, obstacles;
    for (int v = 0; v < frame.depth.rows; v += step) {
        for (int u = 0; u < frame.depth.cols; u += step) {
            float z = 0;
            if (frame.depth.type() == CV_16UC1)
                z = frame.depth.at<std::uint16_t>(v, u) * 0.001f;
            else if (frame.depth.type() == CV_32FC1)
                z = frame.depth.at<float>(v, u);
            if (!(z > 0) || !std::isfinite(z) || (p.rangeMax > 0 && z > p.rangeMax)) continue;
            const float xc = static_cast<float>((u - cx) * z / fx), yc = static_cast<float>((v - cy) * z / fy);
            const float bx = L(0, 0) * xc + L(0, 1) * yc + L(0, 2) * z + L(0, 3);
            const float by = L(1, 0) * xc + L(1, 1) * yc + L(1, 2) * z + L(1, 3);
            const float bz = L(2, 0) * xc + L(2, 1) * yc + L(2, 2) * z + L(2, 3);
            const std::uint8_t g = sameSize ? grey.at<std::uint8_t>(v, u) : std::uint8_t(255);
            if (bz >= p.minGroundHeight && bz <= p.maxGroundHeight) {
                ground[key(cellOf(bx, p.cellSize), cellOf(by, p.cellSize))].add(bx, by, bz, g);
            } else if (bz > p.maxGroundHeight && (p.maxObstacleHeight == 0 || bz <= p.maxObstacleHeight)) {
                obstacles[key(cellOf(bx, p.cellSize), cellOf(by, p.cellSize), cellOf(bz, p.cellSize))].add(bx, by, bz,
                                                                                                            g);
            }
        }
    }
    grid.ground = collect(ground);
    grid.obstacles = collect(obstacles);

    // Free space: the ground, and the cells a ray from the camera crosses before an obstacle.
    std::unordered_map<std::int64_t, Accumulator> empty;
    for (const auto& c : grid.ground) empty[key(cellOf(c.x, p.cellSize), cellOf(c.y, p.cellSize))].add(c.x, c.y, 0, 0);
    if (p.rayTracing) {
        const float ox = grid.viewPoint[0], oy = grid.viewPoint[1];
        for (const auto& c : grid.obstacles) {
            const float dx = c.x - ox, dy = c.y - oy;
            const float length = std::hypot(dx, dy);
            const int steps = static_cast<int>(length / (0.5f * p.cellSize));
            const int endX = cellOf(c.x, p.cellSize), endY = cellOf(c.y, p.cellSize);
            for (int s = 0; s < steps; ++s) {
                const float f = static_cast<float>(s) / static_cast<float>(std::max(steps, 1));
                const float x = ox + f * dx, y = oy + f * dy;
                const int ix = cellOf(x, p.cellSize), iy = cellOf(y, p.cellSize);
                if (std::abs(ix - endX) <= 1 && std::abs(iy - endY) <= 1) break;
                auto& a = empty[key(ix, iy)];
                if (a.n == 0) a.add((ix + 0.5f) * p.cellSize, (iy + 0.5f) * p.cellSize, 0, 0);
            }
        }
    }
    grid.empty = collect(empty);
    return grid;
}

}  // namespace tavk::impl
