/*
 * Builds a 2-D occupancy grid from local grids and renders such a grid as a grey image. An update
 * moves the cells of each posed keyframe into the map frame while tracking their bounds, sizes a
 * fresh grid to those bounds, then marks free cells and after them occupied ones. Nothing carries
 * over between updates, so moved poses leave no old cells behind.
 */
#include "slam/GridMaps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavk::impl {

OccupancyGridMap::OccupancyGridMap(std::shared_ptr<const LocalGridCache> gridCache, float cellSize)
    : cache(std::move(gridCache)), cell(cellSize > 0 ? cellSize : 0.05f) {}

void OccupancyGridMap::update(const std::map<int, OdometryTransform>& poses) {
    struct Placed {
        std::vector<cv::Point2f> free, occupied;
    };
    std::vector<Placed> placed;
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    auto place = [&](const OdometryTransform& T, const GridCell& c) {
        const cv::Point2f p(T(0, 0) * c.x + T(0, 1) * c.y + T(0, 2) * c.z + T(0, 3),
                            T(1, 0) * c.x + T(1, 1) * c.y + T(1, 2) * c.z + T(1, 3));
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
        return p;
    };
    for (const auto& [id, pose] : poses) {
        const auto* grid = cache->find(id);
        if (!grid || pose.isNull()) continue;
        Placed p;
        for (const auto& c : grid->empty) p.free.push_back(place(pose, c));
        for (const auto& c : grid->obstacles) p.occupied.push_back(place(pose, c));
        placed.push_back(std::move(p));
    }
    // Counts keyframes with a cached grid and a non-null pose, even when that grid holds no cells.
    added = placed.size();
    map.release();
    // The bounds still hold their inverted start values when no cell was placed; the map then
    // stays empty.
    if (minX > maxX) return;
    // One cell of margin around the known cells.
    originX = std::floor(minX / cell) * cell - cell;
    originY = std::floor(minY / cell) * cell - cell;
    // With cell 0.05 and x from 0.12 to 0.31, the origin is 0.05 and cols is 5 + 2 = 7: the last
    // point falls in column 5 and column 6 is margin.
    const int cols = static_cast<int>(std::floor((maxX - originX) / cell)) + 2;
    const int rows = static_cast<int>(std::floor((maxY - originY) / cell)) + 2;
    map = cv::Mat(rows, cols, CV_8SC1, cv::Scalar(-1));
    auto at = [&](const cv::Point2f& p) -> signed char& {
        const int c = std::clamp(static_cast<int>(std::floor((p.x - originX) / cell)), 0, cols - 1);
        const int r = std::clamp(static_cast<int>(std::floor((p.y - originY) / cell)), 0, rows - 1);
        return map.at<signed char>(r, c);
    };
    for (const auto& p : placed)
        for (const auto& f : p.free)
            if (at(f) != 100) at(f) = 0;
    for (const auto& p : placed)
        for (const auto& o : p.occupied) at(o) = 100;
}

cv::Mat OccupancyGridMap::getMap(float& xMin, float& yMin) const {
    xMin = originX;
    yMin = originY;
    // The returned header shares the grid's pixels; a later update allocates new ones, so it does
    // not change them.
    return map;
}

cv::Mat convertMap2Image8U(const cv::Mat& map8S) {
    cv::Mat out(map8S.size(), CV_8UC1);
    for (int r = 0; r < map8S.rows; ++r) {
        for (int c = 0; c < map8S.cols; ++c) {
            const int v = map8S.at<signed char>(r, c);
            // Negative cells keep this grey. A value of 50 gives 127.5, rounded to 128.
            std::uint8_t g = 127;
            if (v == 0)
                g = 255;
            else if (v >= 100)
                g = 0;
            else if (v > 0)
                g = static_cast<std::uint8_t>(std::lround(255.0 * (1.0 - v / 100.0)));
            out.at<std::uint8_t>(r, c) = g;
        }
    }
    return out;
}

}  // namespace tavk::impl
