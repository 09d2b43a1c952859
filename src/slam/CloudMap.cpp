// The cloud map: PCL's voxel grid over the keyframes' ground and obstacle cells placed at their
// poses. PCL's headers stay in this file.
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstring>
#include <stdexcept>

#include "slam/GridMaps.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"

namespace tavk::impl {

using Cloud = pcl::PointCloud<pcl::PointXYZRGB>;

// The clouds start empty but not null, so both cloud getters work before the first update.
class CloudMap::Impl {
public:
    std::shared_ptr<const LocalGridCache> cache;
    float voxel = 0.05f;
    std::size_t added = 0;
    Cloud::Ptr ground{new Cloud}, obstacles{new Cloud};
};

namespace {

// Replaces the points within each voxel by their centroid: at 0.05, two points in the same cube of
// that edge become one. An empty cloud is returned without running the filter.
Cloud::Ptr thin(const Cloud::Ptr& cloud, float voxel) {
    Cloud::Ptr out(new Cloud);
    if (cloud->empty()) return out;
    pcl::VoxelGrid<pcl::PointXYZRGB> grid;
    grid.setInputCloud(cloud);
    grid.setLeafSize(voxel, voxel, voxel);
    grid.filter(*out);
    return out;
}

// Applies the pose as rotation plus translation: without rotation and with a shift of 1 along x, a
// cell at x = 2 lands at 3.
void append(Cloud& cloud, const OdometryTransform& T, const std::vector<GridCell>& cells) {
    for (const auto& c : cells) {
        pcl::PointXYZRGB p;
        p.x = T(0, 0) * c.x + T(0, 1) * c.y + T(0, 2) * c.z + T(0, 3);
        p.y = T(1, 0) * c.x + T(1, 1) * c.y + T(1, 2) * c.z + T(1, 3);
        p.z = T(2, 0) * c.x + T(2, 1) * c.y + T(2, 2) * c.z + T(2, 3);
        p.r = p.g = p.b = c.grey;
        cloud.push_back(p);
    }
}

/// A new message of 16-byte coloured records (x, y, z, r, g, b, 255) in the cloud's order.
std::shared_ptr<PointCloudData> toMessage(const Cloud::Ptr& cloud) {
    if (!cloud) throw std::invalid_argument("Input cloud is null");
    auto message = std::make_shared<PointCloudData>();
    // Each record is three 4-byte floats and four single bytes, 12 + 4 = 16. The buffer is sized
    // in advance because the loop writes through a raw pointer.
    std::vector<std::uint8_t> data(cloud->size() * 16);
    std::uint8_t* out = data.data();
    for (const auto& p : cloud->points) {
        std::memcpy(out, &p.x, 4);
        std::memcpy(out + 4, &p.y, 4);
        std::memcpy(out + 8, &p.z, 4);
        out[12] = p.r;
        out[13] = p.g;
        out[14] = p.b;
        out[15] = 255;
        out += 16;
    }
    message->setSize(cloud->width, cloud->height);
    message->setColor(true);
    message->setData(std::move(data));
    return message;
}

}  // namespace

CloudMap::CloudMap(std::shared_ptr<const LocalGridCache> cache, float voxelSize) : impl(std::make_unique<Impl>()) {
    impl->cache = std::move(cache);
    // Zero, a negative size and NaN fail the comparison and take the default.
    impl->voxel = voxelSize > 0 ? voxelSize : 0.05f;
}

CloudMap::~CloudMap() = default;

// Rebuilds both clouds from the given poses instead of adding to the old ones, so a corrected pose
// moves its cells and a node no longer listed disappears. The cache must not be null once there is
// a pose to look up.
void CloudMap::update(const std::map<int, OdometryTransform>& poses) {
    Cloud::Ptr ground(new Cloud), obstacles(new Cloud);
    std::size_t added = 0;
    for (const auto& [id, pose] : poses) {
        const auto* grid = impl->cache->find(id);
        // A node without a cached grid or with a null pose is left out and not counted in
        // addedNodes.
        if (!grid || pose.isNull()) continue;
        append(*ground, pose, grid->ground);
        append(*obstacles, pose, grid->obstacles);
        ++added;
    }
    impl->ground = thin(ground, impl->voxel);
    impl->obstacles = thin(obstacles, impl->voxel);
    impl->added = added;
}

std::size_t CloudMap::addedNodes() const {
    return impl->added;
}

std::shared_ptr<PointCloudData> CloudMap::groundCloud() const {
    // Each call builds a separate message, so changing one does not touch the stored cloud.
    return toMessage(impl->ground);
}

std::shared_ptr<PointCloudData> CloudMap::obstacleCloud() const {
    return toMessage(impl->obstacles);
}

}  // namespace tavk::impl
