// The RGBD node's point computation, one thread or several row chunks.
#include <cstring>
#include <stdexcept>

#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "pipeline/node/depth/RGBDImpl.hpp"
#include "tavk/common/Extrinsics.hpp"

namespace tavk::node {

void RGBD::Impl::setDepthUnit(LengthUnit unit) {
    // Stored as a reciprocal so that each pixel costs a multiplication. If the unit's multiplier
    // is 1000, a raw value of 2500 becomes 2.5; the default scale of 1 leaves raw values
    // unchanged.
    depthScale = 1.0f / getLengthUnitMultiplier(unit);
}

void RGBD::Impl::useGPU() {
    initializeGPU();
}

void RGBD::Impl::initializeGPU() {
    throw std::runtime_error("Kompute not enabled in this build");
}

// Pinhole back-projection: with cx = 320, fx = 500 and z = 2, column 420 gives x = (420 - 320) * 2
// / 500 = 0.4. A raw depth of 0 puts the point at the origin. Nothing is bounds-checked here, so
// the caller must have verified both planes and sized `points`.
void RGBD::Impl::calcPointsChunk(RGBDPlane depth, RGBDPlane color, std::vector<Point3fRGBA>& points,
                                 std::uint32_t rowStart, std::uint32_t rowEnd) const {
    for (std::uint32_t v = rowStart; v < rowEnd; ++v) {
        const std::uint8_t* d = depth.data + static_cast<std::size_t>(v) * depth.stride;
        const std::uint8_t* c = color.data + static_cast<std::size_t>(v) * color.stride;
        Point3fRGBA* out = points.data() + static_cast<std::size_t>(v) * width;
        const float fv = static_cast<float>(v) - cy;
        for (std::uint32_t u = 0; u < width; ++u, c += 3) {
            std::uint16_t raw;
            // Copied bytewise because a row address need not be aligned for a 16-bit read.
            std::memcpy(&raw, d + 2 * static_cast<std::size_t>(u), sizeof(raw));
            const float z = static_cast<float>(raw) * depthScale;
            out[u] = {((static_cast<float>(u) - cx) * z) / fx, (fv * z) / fy, z, c[0], c[1], c[2], 255};
        }
    }
}

void RGBD::Impl::computePointCloudCPUMT(RGBDPlane depth, RGBDPlane color, std::vector<Point3fRGBA>& points) const {
    const std::uint32_t n = threadCount;
    if (n == 0) {
        calcPointsChunk(depth, color, points, 0, height);
        return;
    }
    // The last chunk takes the remainder: 10 rows in 3 chunks become 0-3, 3-6 and 6-10. With more
    // chunks than rows this is 0, and the last chunk does all the work. Chunks write disjoint
    // rows, so they need no lock.
    const std::uint32_t rows = height / n;
    // All chunks at once on the node's kept workers; the first failure in chunk order is rethrown.
    rowTasks->run(n, [&](std::size_t task) {
        const auto k = static_cast<std::uint32_t>(task);
        const std::uint32_t start = k * rows;
        calcPointsChunk(depth, color, points, start, k + 1 == n ? height : start + rows);
    });
}

}  // namespace tavk::node
