#pragma once

#include "utility/InternalApi.hpp"
// The point computation of the RGBD node: one organised, coloured point per pixel of a depth
// frame aligned to its colour frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/node/depth/RowTasks.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/pipeline/node/RGBD.hpp"

namespace tavk::node {

/// Rows of a frame as the computation reads them: the first byte and the distance between rows.
struct TAVK_INTERNAL_API RGBDPlane {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

class TAVK_INTERNAL_API RGBD::Impl {
public:
    enum Mode : std::int32_t { CPU = 0, CPU_MT = 1, GPU = 2 };

    std::int32_t computeMode = CPU;
    float depthScale = 1.0f;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    std::uint32_t width = 0, height = 0;
    std::uint64_t pointCount = 0;
    bool intrinsicsSet = false;
    std::uint32_t threadCount = 2;
    // The row chunks' workers, kept between frames (started on the first frame that needs them).
    std::shared_ptr<RowTasks> rowTasks = std::make_shared<RowTasks>();

    void setDepthUnit(LengthUnit unit);
    [[noreturn]] void useGPU();
    [[noreturn]] void initializeGPU();

    /// Points of rows [rowStart, rowEnd); RAW16 depth and RGB888i colour, width x height each.
    void calcPointsChunk(RGBDPlane depth, RGBDPlane color, std::vector<Point3fRGBA>& points, std::uint32_t rowStart,
                         std::uint32_t rowEnd) const;
    /// All rows in `threadCount` chunks, each on its own task, joined before returning.
    void computePointCloudCPUMT(RGBDPlane depth, RGBDPlane color, std::vector<Point3fRGBA>& points) const;
};

}  // namespace tavk::node
