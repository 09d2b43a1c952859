// The compute back-ends of the point-cloud node: clouds of analytic scenes against OpenCV's
// depthTo3d and its undistortion, multi-thread against single-thread byte for byte, units,
// distortion models, transforms and the fall-back from a failing GPU back-end.
#include <gtest/gtest.h>

#include <opencv2/rgbd.hpp>

#include <atomic>
#include <barrier>
#include <cstring>
#include <stdexcept>
#include <string>

#include "AnalyticDepth.hpp"
#include "pipeline/node/depth/PointCloudImpl.hpp"
#include "support/CapturedLog.hpp"

namespace {

using namespace pctest;
using tavk::CameraModel;
using tavk::LengthUnit;
using tavk::Point3f;
using tavk::Point3fRGBA;
using Impl = tavk::node::PointCloud::Impl;

// Drives the compute class directly, with no pipeline around it, and compares its points with
// values obtained another way: from OpenCV, from hand-worked numbers or from a second instance.
// The usual path is setUp(), a depth image held in a cv::Mat, span() to hand over its bytes, then
// a compute call that fills a list in row-major order, so pixel (u, v) sits at v * width + u. An
// Impl keeps its rays, back-end and thread count between calls, and several tests change one of
// these midway to see what carries over. GPU cases use FakeGpu and need no hardware.
constexpr int W = 64, H = 48;

// Views the matrix without copying, so `m` has to outlive the call that reads the span. The
// length, e.g. 64 * 48 * 2 = 6144 bytes for RAW16, describes the memory correctly for continuous
// matrices, which the ones allocated whole in these tests are.
std::span<const std::uint8_t> span(const cv::Mat& m) {
    return {m.data, m.total() * m.elemSize()};
}

// Intrinsics go first because they bring the image size: setDistortion() on an Impl without them
// leaves the rays empty. The length unit is not touched, so an Impl that sets none yields
// millimetres.
void setUp(Impl& impl, const Lens& lens, int w = W, int h = H) {
    impl.setIntrinsics(float(lens.fx), float(lens.fy), float(lens.cx), float(lens.cy), w, h);
    impl.setDistortion(lens.model, lens.coefficients);
}

// The lens has no coefficients because depthTo3d takes nothing but K. Box is the scene that brings
// empty pixels: at u = 42, v = 32 the ray is (10.5 / 400, 9 / 410) = (0.026, 0.022), past both
// corner limits, so the depth is 0.
TEST(PointCloudBackends, AnalyticScenesMatchDepthTo3d) {
    const Lens lens;
    for (auto scene : {Scene::Plane, Scene::Tilted, Scene::Box}) {
        SCOPED_TRACE(static_cast<int>(scene));
        const cv::Mat depth = renderDepth(scene, lens, W, H);
        cv::Mat peer;
        cv::rgbd::depthTo3d(depth, cv::Mat(lens.K()), peer);  // metres, NaN where depth is 0
        // 0 leaves the Impl on the back-end it starts with, 1 moves it to three threads; both have
        // to meet the same tolerances.
        for (auto backend : {0, 1}) {
            Impl impl;
            impl.setLengthUnit(LengthUnit::METER);
            setUp(impl, lens);
            if (backend == 1) impl.useCPUMT(3);
            std::vector<Point3f> out;
            impl.computePointCloudDense(span(depth), out);
            ASSERT_EQ(out.size(), std::size_t(W * H));
            for (int v = 0; v < H; ++v)
                for (int u = 0; u < W; ++u) {
                    const auto& p = out[v * W + u];
                    const auto q = peer.at<cv::Vec3f>(v, u);
                    // The peer holds NaN here, which fails every ASSERT_NEAR, so empty pixels are
                    // compared with the exact origin and left before those lines.
                    if (depth.at<std::uint16_t>(v, u) == 0) {
                        EXPECT_EQ(p.x, 0.0f);
                        EXPECT_EQ(p.y, 0.0f);
                        EXPECT_EQ(p.z, 0.0f);
                        continue;
                    }
                    // Metres: 1e-5 is a hundredth of a millimetre. z gets a tighter bound because
                    // it is the raw value times the unit factor, with no ray involved.
                    ASSERT_NEAR(p.x, q[0], 1e-5) << u << "," << v;
                    ASSERT_NEAR(p.y, q[1], 1e-5) << u << "," << v;
                    ASSERT_NEAR(p.z, q[2], 1e-6) << u << "," << v;
                }
        }
    }
}

// The rays that rendered the depth also give the expected points, so an error in x or y can come
// only from the rays the Impl built itself.
TEST(PointCloudBackends, DistortedLensesFollowOpenCvUndistortion) {
    Lens perspective;
    perspective.coefficients = {-0.12f, 0.03f, 0.001f, -0.0005f, 0.002f};
    Lens fisheye;
    fisheye.model = CameraModel::Fisheye;
    fisheye.coefficients = {0.05f, -0.01f, 0.002f, 0.0f};
    for (const auto& lens : {perspective, fisheye}) {
        SCOPED_TRACE(static_cast<int>(lens.model));
        const cv::Mat depth = renderDepth(Scene::Tilted, lens, W, H);
        const auto rays = opencvRays(lens, W, H);
        Impl impl;
        setUp(impl, lens);
        EXPECT_TRUE(impl.hasDistortion);
        std::vector<Point3f> out;
        impl.computePointCloudDense(span(depth), out);
        for (int i = 0; i < W * H; ++i) {
            // Row i / W, column i % W: i = 130 is row 2, column 2.
            const double z = depth.at<std::uint16_t>(i / W, i % W);
            ASSERT_NEAR(out[i].z, z, 1e-3);
            // The bound grows with depth because a ray error does: 2e-3 in normalised units is 0.8
            // pixel at fx = 400, or 2.4 mm at a depth of 1200 mm.
            ASSERT_NEAR(out[i].x, z * rays[i].x, 2e-3 * z) << i;
            ASSERT_NEAR(out[i].y, z * rays[i].y, 2e-3 * z) << i;
        }
    }
}

TEST(PointCloudBackends, ZeroDepthIsAColouredOriginKeptOnlyWhenOrganized) {
    const Lens lens;
    cv::Mat depth(2, 3, CV_16UC1, cv::Scalar(1000));
    depth.at<std::uint16_t>(1, 1) = 0;
    // renderColor() takes width then height while cv::Mat takes rows then columns; both images are
    // 3 wide and 2 high.
    const cv::Mat rgb = renderColor(3, 2);
    Impl impl;
    setUp(impl, lens, 3, 2);
    std::vector<Point3fRGBA> out;
    impl.computePointCloudDenseColored(span(depth), span(rgb), out);
    ASSERT_EQ(out.size(), 6u);
    // Row 1, column 1 of a 3-wide image: 1 * 3 + 1 = 4.
    const auto& zero = out[4];
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    // The colour of this pixel is (1 * 3, 1 * 5, 77) = (3, 5, 77), so a black or neighbouring
    // colour would show.
    const auto c = rgb.at<cv::Vec3b>(1, 1);
    EXPECT_EQ(zero.r, c[0]);
    EXPECT_EQ(zero.g, c[1]);
    EXPECT_EQ(zero.b, c[2]);
    EXPECT_EQ(zero.a, 255);
    // Compacts in place. The last pixel (2, 1) moves from index 5 to 4 and brings its red of 6;
    // the dropped origin had 3.
    Impl::compactValidPoints(out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[4].r, rgb.at<cv::Vec3b>(1, 2)[0]);  // order kept, the origin gone

    std::vector<Point3f> plain(4);
    plain[1].z = 2.0f;
    plain[3].z = 3.0f;
    // Returns a new list and has to leave `plain` whole, since both gatherPoints() calls below
    // read its four entries.
    const auto valid = Impl::filterValidPoints(plain);
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid[1].z, 3.0f);
    std::vector<Point3f> gathered;
    Impl::gatherPoints(plain.data(), 4, false, gathered);
    EXPECT_EQ(gathered.size(), 2u);
    // The flag keeps empty points. `gathered` still holds two entries from the call before, so a
    // size of 4 and not 6 also shows that the output is replaced.
    Impl::gatherPoints(plain.data(), 4, true, gathered);
    EXPECT_EQ(gathered.size(), 4u);
}

// Every row computed exactly once, whatever the split: the multi-thread clouds equal the
// single-thread cloud byte for byte, including splits with empty tasks.
TEST(PointCloudBackends, MultiThreadEqualsSingleThreadByteForByte) {
    struct Case {
        int height;
        std::uint32_t threads;
    };
    // 5 rows on 2 threads cannot split evenly, 1 row on 4 leaves tasks without a row, and 7 on 7
    // gives as many rows as threads.
    for (const Case& k : {Case{5, 2}, Case{1, 4}, Case{48, 3}, Case{48, 8}, Case{7, 7}}) {
        SCOPED_TRACE(std::to_string(k.height) + " rows, " + std::to_string(k.threads) + " threads");
        const Lens lens;
        // The lens centre stays at row 23, so the images of 1, 5 and 7 rows see nothing but the
        // wall at 2000 mm. The box and the empty corner come in with the 48-row cases.
        const cv::Mat depth = renderDepth(Scene::Box, lens, W, k.height);
        const cv::Mat rgb = renderColor(W, k.height);
        Impl single, multi;
        setUp(single, lens, W, k.height);
        setUp(multi, lens, W, k.height);
        multi.useCPUMT(k.threads);
        std::vector<Point3f> a, b(3);  // a stale list is resized, not appended to
        single.computePointCloudDense(span(depth), a);
        multi.computePointCloudDense(span(depth), b);
        ASSERT_EQ(a.size(), b.size());
        // A byte comparison is stricter than float equality: it also tells 0.0 from -0.0, so both
        // paths have to do the same arithmetic in the same order.
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3f)));
        std::vector<Point3fRGBA> ca, cb;
        single.computePointCloudDenseColored(span(depth), span(rgb), ca);
        multi.computePointCloudDenseColored(span(depth), span(rgb), cb);
        ASSERT_EQ(ca.size(), cb.size());
        EXPECT_EQ(0, std::memcmp(ca.data(), cb.data(), ca.size() * sizeof(Point3fRGBA)));
        // The workers kept from the last frame serve the next, with more of them when asked.
        multi.useCPUMT(k.threads + 3);
        multi.computePointCloudDense(span(depth), b);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3f)));
    }
}

TEST(PointCloudBackends, RowTasksRunAtOnceAndReportTheFirstFailureAfterAllEnd) {
    tavk::node::RowTasks tasks;
    // Every task waits for all the others: this ends only if they all run at once.
    std::barrier meet(4);
    std::atomic<int> ran{0};
    tasks.run(4, [&](std::size_t) {
        meet.arrive_and_wait();
        ++ran;
    });
    EXPECT_EQ(ran, 4);
    ran = 0;
    try {
        tasks.run(3, [&](std::size_t k) {
            ++ran;
            // Tasks 1 and 2 both throw and either may get there first in time. Expecting "task 1"
            // below therefore pins "first" to the lowest index, not to the clock.
            if (k > 0) throw std::runtime_error("task " + std::to_string(k));
        });
        // ADD_FAILURE() does not leave the test, so the count after the catch is still checked.
        ADD_FAILURE() << "no failure rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 1");
    }
    // The counter goes up before the throw, so 3 means that a failing task cancels none of the
    // others and that run() waited for them before rethrowing.
    EXPECT_EQ(ran, 3);
}

TEST(PointCloudBackends, ThreadCountZeroFallsBackToOneThread) {
    tavk::test::CapturedLog log;
    Impl impl;
    impl.setLogger(log.logger);
    setUp(impl, Lens{}, 4, 3);
    impl.useCPUMT(0);
    EXPECT_EQ(impl.threadNum, 1u);
    // Writes the field behind the setter, which has just turned 0 into 1, so that the computation
    // meets a zero itself. The single warning expected below covers both steps.
    impl.threadNum = 0;
    cv::Mat depth(3, 4, CV_16UC1, cv::Scalar(10));
    std::vector<Point3f> out;
    impl.computePointCloudDense(span(depth), out);
    EXPECT_EQ(out.size(), 12u);
    EXPECT_EQ(log.count(spdlog::level::warn, "threadNum is 0, falling back to single-threaded computation"), 1u);
}

TEST(PointCloudBackends, LengthUnitsScaleRawMillimetres) {
    struct Case {
        LengthUnit unit;
        float z;
    };
    // One pixel at the principal point (0, 0) has the ray (0, 0, 1), so z alone carries the unit:
    // 1234 times 1, 0.001 or 0.1.
    cv::Mat depth(1, 1, CV_16UC1, cv::Scalar(1234));
    for (const Case& k : {Case{LengthUnit::MILLIMETER, 1234.0f}, Case{LengthUnit::METER, 1.234f},
                          Case{LengthUnit::CENTIMETER, 123.4f}}) {
        Impl impl;
        impl.setLengthUnit(k.unit);
        impl.setIntrinsics(100, 100, 0, 0, 1, 1);
        std::vector<Point3f> out;
        impl.computePointCloudDense(span(depth), out);
        // Compared within a few float steps, since 1234 times a rounded 0.001f need not be the
        // float nearest to 1.234.
        EXPECT_FLOAT_EQ(out[0].z, k.z) << static_cast<int>(k.unit);
    }
}

TEST(PointCloudBackends, DistortionModelsAcceptedAndRefused) {
    const std::vector<float> zeros(5, 0.0f);
    const std::vector<float> nonZero = {0.1f, 0, 0, 0, 0};
    // Zero coefficients: plain pinhole rays for the models that can undistort.
    for (auto model : {CameraModel::Fisheye, CameraModel::RadialDivision}) {
        Impl impl;
        impl.setIntrinsics(100, 100, 1, 1, 3, 3);
        impl.setDistortion(model, zeros);
        EXPECT_FALSE(impl.hasDistortion);
        // Ray 8 is pixel (2, 2) of the 3x3 image: (2 - 1) / 100 = 0.01 on both axes.
        EXPECT_FLOAT_EQ(impl.rays[8].x, 0.01f);
        EXPECT_FLOAT_EQ(impl.rays[8].y, 0.01f);
    }
    {
        Impl impl;
        impl.setIntrinsics(100, 100, 1, 1, 3, 3);
        try {
            impl.setDistortion(CameraModel::Equirectangular, nonZero);
            FAIL() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "PointCloud does not support distortion model: Equirectangular");
        }
        // The same model is accepted above with zero coefficients, so the refusal depends on the
        // model and the coefficients together.
        EXPECT_THROW(impl.setDistortion(CameraModel::RadialDivision, nonZero), std::invalid_argument);
    }
    // Passes the model test but cannot build rays.
    for (auto model : {CameraModel::Equirectangular, CameraModel::Cylindrical}) {
        Impl impl;
        impl.setIntrinsics(100, 100, 1, 1, 3, 3);
        // The exception type is left open here, unlike the std::invalid_argument of the model
        // test.
        EXPECT_ANY_THROW(impl.setDistortion(model, zeros)) << static_cast<int>(model);
    }
    Impl impl;
    const auto generation = impl.raysGeneration;
    impl.setDistortion(CameraModel::Perspective, nonZero);  // no intrinsics yet: no rays
    EXPECT_TRUE(impl.rays.empty());
    // The generation moves even though the rays stay empty. A GPU back-end receives the address of
    // the same vector each time, so this number is what tells it that the contents changed.
    EXPECT_GT(impl.raysGeneration, generation);
}

TEST(PointCloudBackends, SettersRefuseBadInput) {
    Impl impl;
    std::vector<Point3f> out;
    cv::Mat depth(1, 1, CV_16UC1, cv::Scalar(1));
    try {
        impl.computePointCloudDense(span(depth), out);
        // FAIL() records the failure and returns from the test, so the catch below cannot swallow
        // it.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Intrinsics not set");
    }
    try {
        impl.setIntrinsics(0, 100, 0, 0, 1, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Focal lengths fx and fy must be non-zero");
    }
    try {
        // Four rows of three columns: the row count is right, so the column count has to be looked
        // at too.
        impl.setExtrinsics({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Transformation matrix must be 4x4");
    }
    // A refused matrix must not leave the Impl half set, or a later applyTransformation() would
    // use it.
    EXPECT_FALSE(impl.hasExtrinsics);
    // A payload shorter than the image is refused before anything is read.
    impl.setIntrinsics(100, 100, 0, 0, 4, 4);
    // The 1x1 image has 2 bytes where 4x4 RAW16 needs 4 * 4 * 2 = 32.
    EXPECT_THROW(impl.computePointCloudDense(span(depth), out), std::runtime_error);
}

TEST(PointCloudBackends, TransformMovesValidPointsOnly) {
    tavk::test::CapturedLog log;
    Impl impl;
    impl.setLogger(log.logger);
    impl.setIntrinsics(100, 100, 0, 0, 2, 1);
    cv::Mat depth(1, 2, CV_16UC1, cv::Scalar(0));
    depth.at<std::uint16_t>(0, 1) = 500;
    const std::vector<std::vector<float>> m = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 1, 30}, {0, 0, 0, 1}};
    impl.setExtrinsics(m);
    EXPECT_EQ(log.count(spdlog::level::info, "Extrinsics transformation matrix set:"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "  [  0.0000,  -1.0000,   0.0000,  10.0000]"), 1u);
    std::vector<Point3f> out;
    impl.computePointCloudDense(span(depth), out);
    // A separate step: computePointCloudDense() does not apply the extrinsics. If it did, z would
    // end at 560 and not 530.
    impl.applyTransformation(out);
    // Moving the empty pixel as well would put it at (10, 20, 30), and with z = 30 it would pass
    // for a measured point from then on.
    EXPECT_EQ(out[0].x, 0.0f);
    EXPECT_EQ(out[0].z, 0.0f);
    // (5, 0, 500) -> (-0 + 10, 5 + 20, 500 + 30)
    EXPECT_FLOAT_EQ(out[1].x, 10.0f);
    EXPECT_FLOAT_EQ(out[1].y, 25.0f);
    EXPECT_FLOAT_EQ(out[1].z, 530.0f);
    impl.clearExtrinsics();
    // With the extrinsics cleared this leaves the points alone; a matrix still in force would add
    // another 30 to z.
    impl.applyTransformation(out);
    EXPECT_FLOAT_EQ(out[1].z, 530.0f);
}

// A stand-in GPU: returns points it made itself, nothing, or throws, as the test asks.
struct FakeGpu : tavk::node::PointCloudGpuBackend {
    enum class Mode { Points, Null, Throw } mode = Mode::Points;
    // Owns what computeDense() returns: the pointer is good until the next call reassigns the
    // vector or the fake is destroyed.
    std::vector<Point3f> points;
    std::vector<Point3fRGBA> colored;
    int calls = 0;
    // The geometry of the last dense call; the coloured call does not record it.
    Geometry seen;
    const Point3f* computeDense(const Geometry& g, std::span<const std::uint8_t>,
                                const std::shared_ptr<tavk::Memory>&) override {
        // Counted before any throw or null return, so failed attempts count too.
        ++calls;
        seen = g;
        if (mode == Mode::Throw) throw std::runtime_error("device lost");
        if (mode == Mode::Null) return nullptr;
        points.assign(std::size_t(g.width) * g.height, Point3f{1, 2, 3});
        // One empty point among the valid ones lets a test see whether the caller filters what the
        // GPU returns.
        points[0].z = 0;
        return points.data();
    }
    const Point3fRGBA* computeDenseColored(const Geometry& g, std::span<const std::uint8_t>,
                                           const std::shared_ptr<tavk::Memory>&, std::span<const std::uint8_t>,
                                           const std::shared_ptr<tavk::Memory>&) override {
        ++calls;
        if (mode != Mode::Points) return nullptr;
        colored.assign(std::size_t(g.width) * g.height, Point3fRGBA{1, 2, 3, 4, 5, 6, 7});
        return colored.data();
    }
};

TEST(PointCloudBackends, GpuBackendFailureFallsBackToCpuOnce) {
    cv::Mat depth(2, 2, CV_16UC1, cv::Scalar(700));
    for (auto mode : {FakeGpu::Mode::Null, FakeGpu::Mode::Throw}) {
        tavk::test::CapturedLog log;
        auto gpu = std::make_shared<FakeGpu>();
        gpu->mode = mode;
        Impl impl;
        impl.setLogger(log.logger);
        impl.setIntrinsics(100, 100, 0, 0, 2, 2);
        impl.useGPU(0, gpu);
        EXPECT_TRUE(impl.usesGPU());
        EXPECT_EQ(impl.computeDenseOnGpu(span(depth), nullptr), nullptr);
        // The first failure has already moved the Impl to the CPU, so this call returns null
        // without reaching the fake, and `calls` stays at 1.
        EXPECT_EQ(impl.computeDenseOnGpu(span(depth), nullptr), nullptr);
        EXPECT_EQ(gpu->calls, 1);
        EXPECT_EQ(impl.backend, Impl::CPU);
        const std::string reason = mode == FakeGpu::Mode::Null ? "backend returned no points" : "device lost";
        EXPECT_EQ(log.count(spdlog::level::err,
                            "GPU point cloud computation failed (" + reason + ") -- computing on the CPU from now on"),
                  1u);
        // Counts errors of any text, so the second call may not add a differently worded one.
        EXPECT_EQ(log.count(spdlog::level::err), 1u);
        std::vector<Point3f> out;
        impl.computePointCloudDense(span(depth), out);
        EXPECT_FLOAT_EQ(out[3].z, 700.0f);
    }
}

TEST(PointCloudBackends, GpuBackendSeesGeometryAndItsPointsAreUsed) {
    auto gpu = std::make_shared<FakeGpu>();
    Impl impl;
    impl.setLengthUnit(LengthUnit::METER);
    impl.setIntrinsics(100, 100, 0, 0, 3, 2);
    // The 5 in the first row shows up as extrinsics[3] below, which pins the flattened matrix to
    // row-major order.
    impl.setExtrinsics({{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    impl.useGPU(0, gpu);
    cv::Mat depth(2, 3, CV_16UC1, cv::Scalar(1));
    const Point3f* points = impl.computeDenseOnGpu(span(depth), nullptr);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(gpu->seen.width, 3u);
    EXPECT_EQ(gpu->seen.height, 2u);
    EXPECT_FLOAT_EQ(gpu->seen.scaleFactor, 0.001f);
    // The address is compared, not the contents: the back-end reads the Impl's own vector, which
    // has to stay alive and unchanged during the call.
    EXPECT_EQ(gpu->seen.rays, &impl.rays);
    EXPECT_EQ(gpu->seen.raysGeneration, impl.raysGeneration);
    EXPECT_TRUE(gpu->seen.hasExtrinsics);
    EXPECT_FLOAT_EQ(gpu->seen.extrinsics[3], 5.0f);
    std::vector<Point3f> out;
    // computeDenseOnGpu() hands over the raw points, one per pixel, and dropping empty ones is
    // left to this step: 3 * 2 = 6 less the zeroed one is 5.
    Impl::gatherPoints(points, impl.pixelCount, false, out);
    EXPECT_EQ(out.size(), 5u);
}

TEST(PointCloudBackends, BuiltInGpuPathRefusesAndComputesOnCpu) {
    Impl impl;
    try {
        impl.useGPU(0, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "GPU point cloud computation is not available in this build (no Kompute support and no platform "
                     "GPU backend)");
    }
    tavk::test::CapturedLog log;
    impl.setLogger(log.logger);
    impl.setIntrinsics(100, 100, 0, 0, 2, 1);
    cv::Mat depth(1, 2, CV_16UC1, cv::Scalar(9));
    std::vector<Point3f> out;
    impl.backend = Impl::GPU;  // as if a platform had accepted it
    impl.computePointCloudDense(span(depth), out);
    // The call that finds the GPU path unusable still fills `out` from the CPU, so no frame is
    // lost.
    EXPECT_FLOAT_EQ(out[1].z, 9.0f);
    EXPECT_EQ(log.count(spdlog::level::err, "(Kompute not enabled in this build)"), 1u);
    EXPECT_EQ(impl.backend, Impl::CPU);

    // With distortion the GPU path warns once and stays selected; colour warns every call.
    impl.backend = Impl::GPU;
    impl.setDistortion(CameraModel::Perspective, {0.01f});
    impl.computePointCloudDense(span(depth), out);
    impl.computePointCloudDense(span(depth), out);
    EXPECT_EQ(log.count(spdlog::level::warn, "GPU compute does not support depth undistortion yet"), 1u);
    cv::Mat rgb(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<Point3fRGBA> colored;
    impl.computePointCloudDenseColored(span(depth), span(rgb), colored);
    impl.computePointCloudDenseColored(span(depth), span(rgb), colored);
    EXPECT_EQ(log.count(spdlog::level::warn, "GPU compute does not support colorization yet"), 2u);
}

}  // namespace
