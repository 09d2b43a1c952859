#pragma once
// Maps assembled from the keyframes' local grids at their optimised poses: the 2-D occupancy
// grid and the ground and obstacle clouds. Both read one cache of local grids, which the node
// fills as keyframes arrive.

#include <opencv2/core.hpp>

#include <map>
#include <memory>

#include "slam/MapperBackend.hpp"

namespace tavk {
class PointCloudData;
}

namespace tavk::impl {

/// Local grids by keyframe id.
class LocalGridCache {
public:
    void add(int id, LocalGrid grid) { grids[id] = std::move(grid); }
    bool contains(int id) const { return grids.count(id) != 0; }
    bool empty() const { return grids.empty(); }
    std::size_t size() const { return grids.size(); }
    const LocalGrid* find(int id) const {
        const auto it = grids.find(id);
        return it == grids.end() ? nullptr : &it->second;
    }
    void clear() { grids.clear(); }

private:
    std::map<int, LocalGrid> grids;
};

/// The 2-D occupancy grid in the map frame's x-y plane. Cell values: -1 unknown, 0 free, 100
/// occupied; an obstacle seen from any keyframe outweighs free space seen from another.
class OccupancyGridMap {
public:
    OccupancyGridMap(std::shared_ptr<const LocalGridCache> cache, float cellSize);
    /// Rebuilds the grid from the cached local grids of the keyframes in `poses`.
    void update(const std::map<int, OdometryTransform>& poses);
    /// Keyframes the grid was last built from.
    std::size_t addedNodes() const { return added; }
    /// CV_8SC1, row r covering y in [yMin + r * cell, ...), column c covering x likewise; empty
    /// when no keyframe holds a cell.
    cv::Mat getMap(float& xMin, float& yMin) const;
    float cellSize() const { return cell; }

private:
    std::shared_ptr<const LocalGridCache> cache;
    float cell;
    cv::Mat map;
    float originX = 0, originY = 0;
    std::size_t added = 0;
};

/// The 8-bit image of an occupancy grid: free 255, unknown 127, occupied 0, probabilities p in
/// (0, 100) as 255 * (1 - p / 100). Rows as in the grid (y grows downwards in the image).
cv::Mat convertMap2Image8U(const cv::Mat& map8S);

/// Ground and obstacle clouds in the map frame, each thinned by a voxel grid of the cell size.
class CloudMap {
public:
    CloudMap(std::shared_ptr<const LocalGridCache> cache, float voxelSize);
    ~CloudMap();
    void update(const std::map<int, OdometryTransform>& poses);
    std::size_t addedNodes() const;
    /// Coloured clouds (grey level of the source pixel as r = g = b), unorganised.
    std::shared_ptr<PointCloudData> groundCloud() const;
    std::shared_ptr<PointCloudData> obstacleCloud() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::impl
