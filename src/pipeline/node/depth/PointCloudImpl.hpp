#pragma once

#include "utility/InternalApi.hpp"
// The compute state of one depth stream of the PointCloud node: intrinsics, distortion, the
// per-pixel ray cache, the length unit, the coordinate transform and the chosen back-end.

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "pipeline/node/depth/RowTasks.hpp"
#include "tavk/common/CameraModel.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/pipeline/node/PointCloud.hpp"

namespace tavk::node {

class TAVK_INTERNAL_API PointCloud::Impl {
public:
    enum Backend : std::int32_t { CPU = 0, CPU_MT = 1, GPU = 2 };
    using Matrix = std::vector<std::vector<float>>;

    LengthUnit lengthUnit = LengthUnit::MILLIMETER;
    std::int32_t backend = CPU;
    float scaleFactor = 1.0f;
    float multiplier = 1000.0f;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    CameraModel distortionModel = CameraModel::Perspective;
    std::vector<float> distortionCoefficients;
    std::vector<PointCloudRay> rays;
    bool hasDistortion = false;
    bool gpuUndistortionWarned = false;
    std::uint32_t width = 0, height = 0;
    std::uint64_t pixelCount = 0;
    bool intrinsicsSet = false;
    std::uint32_t threadNum = 2;
    // The multi-thread back-end's workers, kept between frames (started on its first frame).
    std::shared_ptr<RowTasks> rowTasks = std::make_shared<RowTasks>();
    Matrix extrinsics;
    bool hasExtrinsics = false;
    std::shared_ptr<PointCloudGpuBackend> gpuBackend;
    std::uint64_t raysGeneration = 0;
    std::shared_ptr<spdlog::logger> logger;

    void setIntrinsics(float fx, float fy, float cx, float cy, std::uint32_t width, std::uint32_t height);
    void setDistortion(CameraModel model, const std::vector<float>& coefficients);
    void setExtrinsics(const Matrix& matrix);
    void clearExtrinsics() { hasExtrinsics = false; }
    void setLengthUnit(LengthUnit unit);
    void setLogger(std::shared_ptr<spdlog::logger> value) { logger = std::move(value); }

    void useCPU() { backend = CPU; }
    void useCPUMT(std::uint32_t n);
    void useGPU(std::uint32_t gpuIndex, std::shared_ptr<PointCloudGpuBackend> backendObject);
    bool usesGPU() const { return backend == GPU; }

    /// `depth` holds width x height little-endian 16-bit values (checked by the caller).
    void computePointCloudDense(std::span<const std::uint8_t> depth, std::vector<Point3f>& out);
    /// `color` holds width x height interleaved RGB triplets.
    void computePointCloudDenseColored(std::span<const std::uint8_t> depth, std::span<const std::uint8_t> color,
                                       std::vector<Point3fRGBA>& out);
    const Point3f* computeDenseOnGpu(std::span<const std::uint8_t> depth, const std::shared_ptr<Memory>& depthMemory);
    const Point3fRGBA* computeDenseColoredOnGpu(std::span<const std::uint8_t> depth,
                                                const std::shared_ptr<Memory>& depthMemory,
                                                std::span<const std::uint8_t> color,
                                                const std::shared_ptr<Memory>& colorMemory);
    void applyTransformation(std::vector<Point3f>& points) const;
    void applyTransformation(std::vector<Point3fRGBA>& points) const;
    PointCloudGpuBackend::Geometry gpuGeometry() const;

    static std::vector<Point3f> filterValidPoints(const std::vector<Point3f>& points);
    static std::vector<Point3fRGBA> filterValidPoints(const std::vector<Point3fRGBA>& points);
    static void compactValidPoints(std::vector<Point3f>& points);
    static void compactValidPoints(std::vector<Point3fRGBA>& points);
    static void gatherPoints(const Point3f* source, std::uint64_t count, bool keepAll, std::vector<Point3f>& out);
    static void gatherPoints(const Point3fRGBA* source, std::uint64_t count, bool keepAll,
                             std::vector<Point3fRGBA>& out);

    /// Separate so a test can stand in for the built-in kernel; throws "Kompute not enabled".
    void initializeGPU(std::uint32_t gpuIndex);
    void dropGpuBackend(const std::string& reason);

private:
    void rebuildRays();
    template <class Chunk>
    void dispatchRows(Chunk chunk);
};

/// Joins every task, then passes on the first failure (`first`, else the earliest task's):
/// the tasks write into the caller's buffers, so none may outlive a throw.
TAVK_INTERNAL_API void joinAll(std::vector<std::future<void>>& tasks, std::exception_ptr first = nullptr);

}  // namespace tavk::node
