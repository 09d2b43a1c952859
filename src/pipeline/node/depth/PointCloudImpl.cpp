/*
 * Converts 16-bit depth images into 3D points by scaling one precomputed ray per pixel with that
 * pixel's depth. The setters keep the camera model and rebuild the ray table when intrinsics or
 * distortion change, so the per-frame loops only multiply. Dense results keep one point per pixel,
 * and a z of zero marks a pixel without depth; the filter, compact and gather helpers remove those
 * points, and the transform helper skips them. Work runs on one thread, on row blocks across
 * several, or through an optional GPU backend that is dropped in favour of the CPU when it fails.
 */
#include "pipeline/node/depth/PointCloudImpl.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include "common/math/MatrixMath.hpp"
#include "tavk/common/Distortion.hpp"
#include "tavk/common/Extrinsics.hpp"

namespace tavk::node {

PointCloudGpuBackend::~PointCloudGpuBackend() = default;

namespace {

// Here i counts pixels, not bytes. The bytes E8 03 in hex give 1000; the high byte is widened to
// int before the shift, so no bits are lost.
inline std::uint16_t depthAt(const std::uint8_t* depth, std::uint64_t i) {
    // Little-endian 16-bit, read bytewise: the payload need not be 2-byte aligned.
    return static_cast<std::uint16_t>(depth[2 * i] | (depth[2 * i + 1] << 8));
}

template <class P>
void transformPoints(const std::vector<std::vector<float>>& m, std::vector<P>& points, spdlog::logger* logger) {
    if (logger) logger->debug("Applying transformation to {} points", points.size());
    std::size_t valid = 0;
    for (auto& p : points) {
        // Leaves points without depth untouched, so they do not move to the translation offset and
        // look valid. The negated test also skips NaN.
        if (!(p.z > 0)) continue;
        // All three outputs need the original coordinates, so these are copied before p is
        // overwritten.
        const float x = p.x, y = p.y, z = p.z;
        p.x = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
        p.y = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
        // The fourth matrix row is never read, so the matrix is treated as a rigid or affine
        // transform. The new z may be zero or negative, and the z > 0 helpers would then drop a
        // real point; the test only means "has depth" on untransformed points.
        p.z = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
        ++valid;
    }
    if (logger) logger->debug("Transformed {} valid points (z > 0)", valid);
}

template <class P>
std::vector<P> filterValid(const std::vector<P>& points) {
    std::vector<P> out;
    // Half the input size is only a starting guess; the vector still grows if more points are
    // valid.
    out.reserve(points.size() / 2);
    for (const auto& p : points)
        if (p.z > 0) out.push_back(p);
    return out;
}

template <class P>
void compactValid(std::vector<P>& points) {
    std::size_t n = 0;
    // The write index n never runs ahead of i, so no unread point is overwritten and the order is
    // kept. No second buffer is needed.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (points[i].z > 0) points[n++] = points[i];
    points.resize(n);
}

template <class P>
void gather(const P* source, std::uint64_t count, bool keepAll, std::vector<P>& out) {
    // Clearing keeps the capacity, so a vector reused from frame to frame seldom reallocates. The
    // source must not point into out, because it is read after this.
    out.clear();
    if (keepAll) {
        out.assign(source, source + count);
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i)
        if (source[i].z > 0) out.push_back(source[i]);
}

}  // namespace

// Waits for every task even after one has failed, so none is still using shared buffers when the
// exception leaves. An exception passed in as first takes precedence over those of the tasks.
void joinAll(std::vector<std::future<void>>& tasks, std::exception_ptr first) {
    for (auto& t : tasks) {
        try {
            t.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void PointCloud::Impl::setIntrinsics(float fxIn, float fyIn, float cxIn, float cyIn, std::uint32_t w, std::uint32_t h) {
    // Checked before any field is written, so a rejected call leaves the old camera in place. Both
    // values are divisors in rebuildRays.
    if (fxIn == 0.0f || fyIn == 0.0f) throw std::runtime_error("Focal lengths fx and fy must be non-zero");
    fx = fxIn;
    fy = fyIn;
    cx = cxIn;
    cy = cyIn;
    width = w;
    height = h;
    // Widened before multiplying, so a large image does not overflow 32 bits.
    pixelCount = static_cast<std::uint64_t>(w) * h;
    // Must be set before rebuildRays, which otherwise returns with an empty table.
    intrinsicsSet = true;
    rebuildRays();
}

void PointCloud::Impl::setDistortion(CameraModel model, const std::vector<float>& coefficients) {
    const bool nonZero = hasNonZeroDistortion(coefficients);
    // An unsupported model is refused only if a coefficient is non-zero, so a camera that reports
    // such a model with all zeros is accepted.
    if (nonZero && model != CameraModel::Perspective && model != CameraModel::Fisheye)
        throw std::invalid_argument(std::string("PointCloud does not support distortion model: ") + impl::mat::modelName(model));
    distortionModel = model;
    distortionCoefficients = coefficients;
    // Turning distortion on or off re-arms the one-time warning in computePointCloudDense.
    if (nonZero != hasDistortion) gpuUndistortionWarned = false;
    hasDistortion = nonZero;
    rebuildRays();
}

// Checks the outer size and each row before storing. Rays stay in camera space, so they need no
// rebuild; the matrix is applied to finished points or handed to the GPU backend.
void PointCloud::Impl::setExtrinsics(const Matrix& matrix) {
    if (matrix.size() != 4 || std::any_of(matrix.begin(), matrix.end(), [](const auto& r) { return r.size() != 4; }))
        throw std::runtime_error("Transformation matrix must be 4x4");
    extrinsics = matrix;
    hasExtrinsics = true;
    if (logger) {
        logger->info("Extrinsics transformation matrix set:");
        for (const auto& r : matrix) logger->info("  [{:8.4f}, {:8.4f}, {:8.4f}, {:8.4f}]", r[0], r[1], r[2], r[3]);
    }
}

void PointCloud::Impl::setLengthUnit(LengthUnit unit) {
    const bool changed = unit != lengthUnit;
    lengthUnit = unit;
    multiplier = getLengthUnitMultiplier(unit);
    // Raw depth is in millimetres and the multiplier counts target units per metre. A multiplier
    // of 100 gives 0.1, so a raw 1500 becomes 150. Rays have no unit and stay valid.
    scaleFactor = multiplier / 1000.0f;
    if (logger)
        logger->info("Set length unit: multiplier={}, scaleFactor={} (mm->target), unit changed: {}", multiplier,
                     scaleFactor, changed);
}

void PointCloud::Impl::useCPUMT(std::uint32_t n) {
    backend = CPU_MT;
    threadNum = std::max<std::uint32_t>(n, 1);
}

void PointCloud::Impl::useGPU(std::uint32_t gpuIndex, std::shared_ptr<PointCloudGpuBackend> backendObject) {
    gpuUndistortionWarned = false;
    gpuBackend = std::move(backendObject);
    // With no backend object this throws before the line that selects GPU, so the previous method
    // stays active.
    if (!gpuBackend) initializeGPU(gpuIndex);
    backend = GPU;
}

void PointCloud::Impl::initializeGPU(std::uint32_t) {
    throw std::runtime_error(
        "GPU point cloud computation is not available in this build (no Kompute support and no platform GPU "
        "backend)");
}

void PointCloud::Impl::rebuildRays() {
    // Counted up even when the table ends up empty. gpuGeometry passes the number on, so a backend
    // can tell when rays it has kept are stale.
    ++raysGeneration;
    rays.clear();
    if (!intrinsicsSet) return;
    rays.resize(pixelCount);
    for (std::uint32_t v = 0; v < height; ++v) {
        for (std::uint32_t u = 0; u < width; ++u) {
            // Maps the pixel to the plane at z = 1. With fx 500 and cx 320, column 420 gives 0.2,
            // so without distortion a depth of 1000 puts the point at x = 200.
            const DistortionPoint p{(static_cast<float>(u) - cx) / fx, (static_cast<float>(v) - cy) / fy, 1.0f};
            const auto r = undistortPoint(p, distortionModel, distortionCoefficients);
            auto& ray = rays[static_cast<std::uint64_t>(v) * width + u];
            // Dividing by the third component brings the ray back to z = 1, which lets the loops
            // get x and y by multiplying with depth alone.
            ray.x = r[0] / r[2];
            ray.y = r[1] / r[2];
        }
    }
}

template <class Chunk>
void PointCloud::Impl::dispatchRows(Chunk chunk) {
    if (backend == CPU_MT) {
        if (threadNum == 0) {
            if (logger) logger->warn("threadNum is 0, falling back to single-threaded computation");
            chunk(0u, height);
            return;
        }
        // The last task also takes the remainder: 10 rows on 4 threads give 2, 2, 2 and 4. With
        // fewer rows than threads this is 0, and the last task does all the rows. Blocks never
        // overlap, so the chunks write to out without a lock.
        const std::uint32_t rowsPerTask = height / threadNum;
        // All tasks at once on the Impl's kept workers; the first failure in task order is rethrown.
        rowTasks->run(threadNum, [&](std::size_t task) {
            const auto k = static_cast<std::uint32_t>(task);
            chunk(k * rowsPerTask, k + 1 == threadNum ? height : (k + 1) * rowsPerTask);
        });
        return;
    }
    chunk(0u, height);
}

void PointCloud::Impl::computePointCloudDense(std::span<const std::uint8_t> depth, std::vector<Point3f>& out) {
    if (!intrinsicsSet) throw std::runtime_error("Intrinsics not set");
    // A longer buffer is accepted and its tail ignored. A shorter one would be read past its end
    // by the loops.
    if (depth.size() < pixelCount * 2) throw std::runtime_error("Depth data is shorter than the image size");
    out.resize(pixelCount);
    const std::uint8_t* d = depth.data();
    Point3f* o = out.data();
    auto chunk = [this, d, o](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint64_t i = static_cast<std::uint64_t>(r0) * width; i < static_cast<std::uint64_t>(r1) * width;
             ++i) {
            const float z = static_cast<float>(depthAt(d, i)) * scaleFactor;
            // Pixels without depth still get an entry, so index i always means the same pixel in
            // the depth image, the rays and the output.
            o[i] = z > 0 ? Point3f{z * rays[i].x, z * rays[i].y, z} : Point3f{0, 0, z};
        }
    };
    if (backend == GPU) {
        // With distortion the backend setting stays GPU, so each frame comes back through here on
        // one thread, but the warning is logged only once.
        if (hasDistortion) {
            if (!gpuUndistortionWarned && logger)
                logger->warn("GPU compute does not support depth undistortion yet, falling back to CPU");
            gpuUndistortionWarned = true;
        } else {
            try {
                throw std::runtime_error("Kompute not enabled in this build");
            } catch (const std::exception& e) {
                dropGpuBackend(e.what());
            }
        }
        chunk(0u, height);
        return;
    }
    dispatchRows(chunk);
}

// Color must match the depth image pixel for pixel, as three interleaved bytes in R, G, B order.
// Pixels without depth keep their color and get zero coordinates.
void PointCloud::Impl::computePointCloudDenseColored(std::span<const std::uint8_t> depth,
                                                     std::span<const std::uint8_t> color,
                                                     std::vector<Point3fRGBA>& out) {
    if (!intrinsicsSet) throw std::runtime_error("Intrinsics not set");
    if (depth.size() < pixelCount * 2) throw std::runtime_error("Depth data is shorter than the image size");
    if (color.size() < pixelCount * 3) throw std::runtime_error("Color data is shorter than the image size");
    out.resize(pixelCount);
    const std::uint8_t* d = depth.data();
    const std::uint8_t* c = color.data();
    Point3fRGBA* o = out.data();
    auto chunk = [this, d, c, o](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint64_t i = static_cast<std::uint64_t>(r0) * width; i < static_cast<std::uint64_t>(r1) * width;
             ++i) {
            const float z = static_cast<float>(depthAt(d, i)) * scaleFactor;
            auto& p = o[i];
            p.x = z > 0 ? z * rays[i].x : 0.0f;
            p.y = z > 0 ? z * rays[i].y : 0.0f;
            p.z = z;
            p.r = c[3 * i];
            p.g = c[3 * i + 1];
            p.b = c[3 * i + 2];
            p.a = 255;
        }
    };
    if (backend == GPU) {
        // The backend setting is not changed here, so uncolored frames can still use the GPU.
        if (logger) logger->warn("GPU compute does not support colorization yet, falling back to CPU");
        chunk(0u, height);
        return;
    }
    dispatchRows(chunk);
}

PointCloudGpuBackend::Geometry PointCloud::Impl::gpuGeometry() const {
    PointCloudGpuBackend::Geometry g;
    g.width = width;
    g.height = height;
    g.scaleFactor = scaleFactor;
    // Lent, not copied: the pointer refers to this object's ray table, which the next rebuildRays
    // clears and refills.
    g.rays = &rays;
    g.raysGeneration = raysGeneration;
    g.hasExtrinsics = hasExtrinsics;
    // The matrix is flattened row by row, so the translation lands at indices 3, 7 and 11. Without
    // extrinsics the array is not filled, and readers must check the flag.
    if (hasExtrinsics)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) g.extrinsics[r * 4 + c] = extrinsics[r][c];
    return g;
}

// A null result tells the caller to compute the frame on the CPU. Missing intrinsics throw outside
// the try block, so that mistake does not cost the backend, while an exception or a null from the
// backend does.
const Point3f* PointCloud::Impl::computeDenseOnGpu(std::span<const std::uint8_t> depth,
                                                   const std::shared_ptr<Memory>& depthMemory) {
    if (!gpuBackend) return nullptr;
    if (!intrinsicsSet) throw std::runtime_error("Intrinsics not set");
    std::string failure;
    try {
        if (const Point3f* points = gpuBackend->computeDense(gpuGeometry(), depth, depthMemory)) return points;
        failure = "backend returned no points";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    dropGpuBackend(failure);
    return nullptr;
}

// Follows the same rules as computeDenseOnGpu, with color added: null means no GPU result, and one
// failure ends GPU use.
const Point3fRGBA* PointCloud::Impl::computeDenseColoredOnGpu(std::span<const std::uint8_t> depth,
                                                              const std::shared_ptr<Memory>& depthMemory,
                                                              std::span<const std::uint8_t> color,
                                                              const std::shared_ptr<Memory>& colorMemory) {
    if (!gpuBackend) return nullptr;
    if (!intrinsicsSet) throw std::runtime_error("Intrinsics not set");
    std::string failure;
    try {
        if (const Point3fRGBA* points =
                gpuBackend->computeDenseColored(gpuGeometry(), depth, depthMemory, color, colorMemory))
            return points;
        failure = "backend returned no points";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    dropGpuBackend(failure);
    return nullptr;
}

// Lasts until useGPU is called again. The method becomes plain CPU, even if several threads were
// configured before.
void PointCloud::Impl::dropGpuBackend(const std::string& reason) {
    if (logger) logger->error("GPU point cloud computation failed ({}) -- computing on the CPU from now on", reason);
    gpuBackend.reset();
    backend = CPU;
}

// Works in place and keeps no mark that it ran, so a second call on the same points applies the
// matrix twice.
void PointCloud::Impl::applyTransformation(std::vector<Point3f>& points) const {
    if (!hasExtrinsics) {
        if (logger) logger->debug("No extrinsics set, skipping transformation");
        return;
    }
    if (logger) logger->debug("Applying coordinate system transformation");
    transformPoints(extrinsics, points, logger.get());
}

void PointCloud::Impl::applyTransformation(std::vector<Point3fRGBA>& points) const {
    if (!hasExtrinsics) {
        if (logger) logger->debug("No extrinsics set, skipping transformation");
        return;
    }
    if (logger) logger->debug("Applying coordinate system transformation");
    transformPoints(extrinsics, points, logger.get());
}

// Returns a new vector and leaves the input as it is, whereas compactValidPoints shrinks its
// argument.
std::vector<Point3f> PointCloud::Impl::filterValidPoints(const std::vector<Point3f>& p) {
    return filterValid(p);
}
std::vector<Point3fRGBA> PointCloud::Impl::filterValidPoints(const std::vector<Point3fRGBA>& p) {
    return filterValid(p);
}
void PointCloud::Impl::compactValidPoints(std::vector<Point3f>& p) {
    compactValid(p);
}
void PointCloud::Impl::compactValidPoints(std::vector<Point3fRGBA>& p) {
    compactValid(p);
}
// Reads from a raw pointer, the form in which the GPU functions return points. With keepAll,
// points without depth are copied too, which keeps one point per pixel.
void PointCloud::Impl::gatherPoints(const Point3f* s, std::uint64_t n, bool keepAll, std::vector<Point3f>& out) {
    gather(s, n, keepAll, out);
}
void PointCloud::Impl::gatherPoints(const Point3fRGBA* s, std::uint64_t n, bool keepAll,
                                    std::vector<Point3fRGBA>& out) {
    gather(s, n, keepAll, out);
}

}  // namespace tavk::node
