// Transform building of the ImageManip engine: matrices and output sizes of the operation sets'
// own examples, the operation errors, and the engine's stages, cache and output sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "TestFrames.hpp"
#include "common/math/RotatedRectGeometry.hpp"
#include "imageproc/ImageManipOperations.hpp"
#include "support/CapturedLog.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"

namespace {

using tavk::ImageManipConfig;
using tavk::ImageManipProperties;
using tavk::ManipOp;
using tavk::impl::ImageManipOperationsH;
using tavk::impl::ImageManipOpsSet;
using tavk::impl::Quad;
using tavk::test::Type;
using M3 = tavk::matrix::Matrix3x3;
using ResizeMode = tavk::ImageManipOpsEnums::ResizeMode;

constexpr M3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

M3 tr(float x, float y) {
    return {{{1, 0, x}, {0, 1, y}, {0, 0, 1}}};
}
M3 diag(float sx, float sy) {
    return {{{sx, 0, 0}, {0, sy, 0}, {0, 0, 1}}};
}

struct Settled {
    M3 matrix;
    Quad corners;
    std::uint32_t width, height;
};

Settled settle(ImageManipConfig config, std::uint32_t w, std::uint32_t h, Type in = Type::GRAY8,
               Type out = Type::GRAY8) {
    std::vector<ManipOp> extra;
    auto [m, c, q] = tavk::impl::getFullTransform(config.base, w, h, in, out, extra);
    return {m, c, config.base.outputWidth, config.base.outputHeight};
}

void expectMatrix(const M3& actual, const M3& expected, const std::string& what) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[r][c], expected[r][c], 1e-3) << what << " [" << r << "][" << c << "]";
}

void expectError(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(ImageManipTransform, MatricesAndSizesOfTheExamples) {
    struct Case {
        std::string name;
        ImageManipConfig config;
        std::uint32_t inW, inH;
        Type in;
        M3 matrix;
        std::uint32_t outW, outH;
    };
    const float cropScale = 640.0f / 1080.0f;
    std::vector<Case> cases = {
        {"crop at (100, 50), no centring", ImageManipConfig().addCrop(100, 50, 300, 200).setOutputCenter(false), 640,
         480, Type::GRAY8, tr(-100, -50), 300, 200},
        {"crop at (100, 50), centring", ImageManipConfig().addCrop(100, 50, 300, 200), 640, 480, Type::GRAY8,
         tr(-100, -50), 300, 200},
        {"computed sizes are capped",
         ImageManipConfig().addFlipVertical(),
         4500,
         3500,
         Type::GRAY8,
         {{{1, 0, -250}, {0, -1, 3250}, {0, 0, 1}}},
         4000,
         3000},
        {"set sizes are not capped", ImageManipConfig().setOutputSize(4500, 3500, ResizeMode::NONE), 4600, 3600,
         Type::GRAY8, tr(-50, -50), 4500, 3500},
        {"stretch", ImageManipConfig().setOutputSize(640, 480, ResizeMode::STRETCH), 1920, 1080, Type::GRAY8,
         diag(1.0f / 3, 4.0f / 9), 640, 480},
        {"letterbox",
         ImageManipConfig().setOutputSize(640, 640, ResizeMode::LETTERBOX),
         1920,
         1080,
         Type::GRAY8,
         {{{1.0f / 3, 0, 0}, {0, 1.0f / 3, 140}, {0, 0, 1}}},
         640,
         640},
        {"center crop",
         ImageManipConfig().setOutputSize(640, 640, ResizeMode::CENTER_CROP),
         1920,
         1080,
         Type::GRAY8,
         {{{cropScale, 0, (640 - 1920 * cropScale) / 2}, {0, cropScale, 0}, {0, 0, 1}}},
         640,
         640},
        {"odd requested NV12 size", ImageManipConfig().setOutputSize(641, 361, ResizeMode::STRETCH), 1282, 722,
         Type::NV12, diag(0.5f, 0.5f), 640, 360},
        {"odd computed NV12 size", ImageManipConfig().addCrop(0, 0, 641, 361), 1282, 722, Type::NV12, kIdentity, 640,
         360},
        {"normalized crop", ImageManipConfig().addCrop(tavk::Rect(0.25f, 0.0f, 0.5f, 1.0f), true), 640, 480,
         Type::GRAY8, tr(-160, 0), 320, 480},
        {"horizontal flip about the centre",
         ImageManipConfig().addFlipHorizontal(),
         640,
         480,
         Type::GRAY8,
         {{{-1, 0, 640}, {0, 1, 0}, {0, 0, 1}}},
         640,
         480},
        {"90 degrees about the centre, centred again",
         ImageManipConfig().addRotateDeg(90),
         640,
         480,
         Type::GRAY8,
         {{{0, -1, 480}, {1, 0, 0}, {0, 0, 1}}},
         480,
         640},
    };
    // A crop of only a width keeps the aspect ratio of the current image.
    ImageManipConfig widthOnly;
    widthOnly.base.operations.emplace_back(tavk::Crop(320, 0, false, false));
    cases.push_back({"crop of only a width", widthOnly, 640, 480, Type::GRAY8, kIdentity, 320, 240});
    // Without centring, a horizontal flip about the origin lies at negative x until the set
    // centres it.
    ImageManipConfig flipAtOrigin;
    flipAtOrigin.base.operations.emplace_back(tavk::Flip(tavk::Flip::Direction::HORIZONTAL, false));
    cases.push_back({"flip about the origin",
                     flipAtOrigin,
                     640,
                     480,
                     Type::GRAY8,
                     {{{-1, 0, 640}, {0, 1, 0}, {0, 0, 1}}},
                     640,
                     480});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = settle(c.config, c.inW, c.inH, c.in);
        expectMatrix(s.matrix, c.matrix, c.name);
        EXPECT_EQ(s.width, c.outW);
        EXPECT_EQ(s.height, c.outH);
    }
}

TEST(ImageManipTransform, OutlinesOfSingleOperations) {
    // A 90 degree turn about (320, 240) makes the outline 480 wide and 640 high around it.
    ImageManipConfig rotate;
    rotate.addRotateDeg(90);
    const auto [m, c, q] = tavk::impl::getTransform(rotate.base.operations, 640, 480, 0, 0);
    const auto [minX, maxX, minY, maxY] = tavk::impl::getOuterRect({c.begin(), c.end()});
    EXPECT_NEAR(minX, 80, 1e-3);
    EXPECT_NEAR(maxX, 560, 1e-3);
    EXPECT_NEAR(minY, -80, 1e-3);
    EXPECT_NEAR(maxY, 560, 1e-3);
    EXPECT_TRUE(q.empty());

    // Without centring a horizontal flip maps x to -x.
    const auto [f, fc, fq] =
        tavk::impl::getTransform({tavk::Flip(tavk::Flip::Direction::HORIZONTAL, false)}, 640, 480, 0, 0);
    expectMatrix(f, diag(-1, 1), "flip");
    const auto [fminX, fmaxX, fminY, fmaxY] = tavk::impl::getOuterRect({fc.begin(), fc.end()});
    EXPECT_NEAR(fminX, -640, 1e-3);
    EXPECT_NEAR(fmaxX, 0, 1e-3);

    // A crop records the source window it keeps.
    ImageManipConfig crop;
    crop.addCrop(100, 50, 300, 200);
    const auto [cm, cc, cq] = tavk::impl::getTransform(crop.base.operations, 640, 480, 0, 0);
    ASSERT_EQ(cq.size(), 1u);
    EXPECT_EQ(cq[0], (Quad{{{100, 50}, {400, 50}, {400, 250}, {100, 250}}}));

    // FourPoints: OpenCV's perspective transform of the points, the outline becomes the targets.
    const std::array<tavk::Point2f, 4> src{tavk::Point2f(10, 10), tavk::Point2f(600, 20), tavk::Point2f(620, 470),
                                           tavk::Point2f(5, 460)};
    const std::array<tavk::Point2f, 4> dst{tavk::Point2f(0, 0), tavk::Point2f(640, 0), tavk::Point2f(640, 480),
                                           tavk::Point2f(0, 480)};
    const auto [pm, pc, pq] = tavk::impl::getTransform({tavk::FourPoints(src, dst, false)}, 640, 480, 0, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto p = tavk::impl::mapPoint(pm, {src[i].x, src[i].y});
        EXPECT_NEAR(p[0], dst[i].x, 1e-2);
        EXPECT_NEAR(p[1], dst[i].y, 1e-2);
        EXPECT_EQ(pc[i], (std::array<float, 2>{dst[i].x, dst[i].y}));
    }
    ASSERT_EQ(pq.size(), 1u);
    EXPECT_EQ(pq[0][1], (std::array<float, 2>{600, 20}));
}

TEST(ImageManipTransform, OperationErrors) {
    const auto fails = [](std::vector<ManipOp> ops, const std::string& text, std::uint32_t outW = 0,
                          std::uint32_t outH = 0, bool center = true) {
        SCOPED_TRACE(text);
        ImageManipConfig config;
        config.base.operations = std::move(ops);
        config.base.outputWidth = outW;
        config.base.outputHeight = outH;
        config.base.center = center;
        expectError([&] { settle(config, 640, 480); }, text);
    };
    fails({tavk::Crop(0.5f, 100, false, false)},
          "Crop not marked as normalized, but values seem to be normalized (height or width is less than 1)");
    fails({tavk::CropRotated(100, 0.5f, 10, false)},
          "CropRotated not marked as normalized, but values seem to be normalized (height or width is less than 1)");
    fails({tavk::CropRotated(-100, 50, 10, false)}, "CropRotated width and height must be positive");
    fails({tavk::FourPoints({}, {}, true)}, "Output size must be set for normalized FourPoints transform");
    fails({tavk::Resize(0, 0, false, tavk::Resize::Mode::FIT)}, "Neither output size nor resize dimensions are set");
    fails({tavk::Resize(0, 0, true, tavk::Resize::Mode::VALUE)}, "Matrix is singular and cannot be inverted.");
    // An image moved wholly to negative x has no right edge to size the output by: refused, not
    // wrapped into a huge unsigned size.
    fails({tavk::Translate(-1000, 0)}, "Output size is 0", 0, 0, false);

    // The same crop marked as normalized takes half the current width.
    ImageManipConfig half;
    half.base.operations.emplace_back(tavk::Crop(0.5f, 1.0f, true, false));
    const auto s = settle(half, 640, 480);
    EXPECT_EQ(s.width, 320u);
    EXPECT_EQ(s.height, 480u);
}

// ---- The engine ----

struct Engine {
    tavk::test::CapturedLog log;
    ImageManipOperationsH ops{ImageManipProperties(), log.logger};

    ImageManipOperationsH& build(const ImageManipConfig& config, const tavk::test::TestFrame& frame) {
        return ops.build(config.base, config.outputFrameType, frame.specs, frame.type);
    }
    std::shared_ptr<tavk::impl::_ImageManipMemory> run(const tavk::test::TestFrame& frame, std::size_t size = 0) {
        auto out = std::make_shared<tavk::impl::_ImageManipMemory>(size ? size : ops.getOutputSize());
        EXPECT_TRUE(ops.apply(frame.memory, out));
        return out;
    }
    std::size_t rebuilds() const { return log.count(spdlog::level::trace, "Transformation matrix inverse"); }
};

TEST(ImageManipEngine, StagesOfSimpleSets) {
    using namespace tavk::test;
    TestFrame nv12 = gradientFrame(Type::NV12, paddedSpecs(Type::NV12, 64, 48, 4, 0));

    // Nothing to do: no stage, no output size, the bytes are copied.
    Engine empty;
    empty.build(ImageManipConfig(), nv12);
    EXPECT_EQ(empty.ops.getStageMask(), 0);
    EXPECT_EQ(empty.ops.getOutputSize(), 0u);
    const auto copy = empty.run(nv12, nv12.memory->getMaxSize());
    EXPECT_TRUE(std::equal(nv12.memory->getData().begin(), nv12.memory->getData().end(), copy->getData().begin()));

    // Only a type change: one conversion straight into the destination, same size.
    Engine convert;
    convert.build(ImageManipConfig().setFrameType(Type::BGR888i), nv12);
    EXPECT_EQ(convert.ops.getStageMask(), 1);
    EXPECT_EQ(convert.ops.getOutputWidth(), 64u);
    EXPECT_EQ(convert.ops.getOutputHeight(), 48u);
    EXPECT_EQ(convert.ops.getOutputSize(), 64u * 3 * 48);
    const auto bgr = convert.run(nv12);
    cv::Mat expected;
    cv::cvtColor(packI420(nv12), expected, cv::COLOR_YUV2BGR_I420);
    EXPECT_LE(maxDifference(cv::Mat(48, 64, CV_8UC3, bgr->getData().data()), expected), 2);

    // Undistortion asked for on a frame without coefficients: an identity warp, pixel for pixel.
    Engine undistort;
    undistort.build(ImageManipConfig().setUndistort(true), nv12);
    undistort.ops.buildUndistort(true, kIdentity, kIdentity, {}, std::nullopt, Type::NV12, 64, 48, 64, 48);
    EXPECT_EQ(undistort.ops.getStageMask(), 4);
    EXPECT_FALSE(undistort.ops.isUndistortEnabled());
    const auto same = undistort.run(nv12);
    TestFrame out{Type::NV12, undistort.ops.getOutputFrameSpecs(Type::NV12), same};
    EXPECT_EQ(maxDifference(readYuv(out).y, readYuv(nv12).y), 0);
    EXPECT_EQ(maxDifference(readYuv(out).u, readYuv(nv12).u), 0);
    EXPECT_EQ(maxDifference(readYuv(out).v, readYuv(nv12).v), 0);
}

TEST(ImageManipEngine, BuildsAreCachedOnSetTypesAndLayout) {
    using namespace tavk::test;
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 48, 0, 0));
    TestFrame wider = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 66, 48, 0, 0));
    TestFrame padded = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 48, 16, 0));
    Engine e;
    const auto crop = ImageManipConfig().addCrop(8, 8, 32, 24);
    e.build(crop, gray);
    EXPECT_EQ(e.rebuilds(), 1u);
    e.build(crop, gray);
    EXPECT_EQ(e.rebuilds(), 1u) << "same set, types and size";
    e.build(crop, wider);
    EXPECT_EQ(e.rebuilds(), 2u) << "another source width";
    // The same size with another row stride is another layout: rebuilt, and read correctly.
    e.build(crop, padded);
    EXPECT_EQ(e.rebuilds(), 3u);
    const auto out = e.run(padded);
    TestFrame result{Type::GRAY8, e.ops.getOutputFrameSpecs(Type::GRAY8), out};
    EXPECT_EQ(maxDifference(readImage(result), readImage(padded)(cv::Rect(8, 8, 32, 24))), 0);

    // A failed build caches nothing: the same bad set fails again instead of running stale stages.
    ImageManipConfig bad;
    bad.base.operations.emplace_back(tavk::Crop(0.5f, 10, false, false));
    for (int i = 0; i < 2; ++i)
        expectError([&] { e.build(bad, gray); },
                    "Crop not marked as normalized, but values seem to be normalized (height or width is less than 1)");
    EXPECT_EQ(e.ops.getStageMask(), 0);

    // After a warp and a colour map, a set with neither builds no stage and maps nothing.
    ImageManipConfig mapped = ImageManipConfig().addCrop(0, 0, 32, 24).setColormap(tavk::Colormap::TURBO);
    e.build(mapped, gray);
    EXPECT_EQ(e.ops.getStageMask(), 1 | 2 | 4);
    EXPECT_EQ(e.ops.getOutputFrameType(), Type::RGB888i);
    e.build(ImageManipConfig(), gray);
    EXPECT_EQ(e.ops.getStageMask(), 0);
    const auto copy = e.run(gray, gray.memory->getMaxSize());
    EXPECT_TRUE(std::equal(gray.memory->getData().begin(), gray.memory->getData().end(), copy->getData().begin()));

    // A one-pixel-high source is refused.
    TestFrame line = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 1, 0, 0));
    expectError([&] { e.build(crop, line); }, "Input image is one dimensional");
}

// Output type NONE with a colour map on a one-channel frame means RGB888i from the first frame on:
// the type follows the set being built, not the one kept from the previous build. Taken from the
// kept set, the first frame would be built as GRAY8 with the map (warp and map, no conversion)
// and the second rebuilt as RGB888i, so the stream would change type after one frame; taking
// the map away would likewise give one more RGB888i frame.
TEST(ImageManipEngine, ColormapWithoutOutputTypeColoursFromTheFirstFrame) {
    using namespace tavk::test;
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 48, 0, 0));
    Engine e;
    const auto mapped = ImageManipConfig().addCrop(8, 8, 32, 24).setColormap(tavk::Colormap::JET);
    ASSERT_EQ(mapped.outputFrameType, Type::NONE);
    e.build(mapped, gray);
    EXPECT_EQ(e.ops.getStageMask(), 1 | 2 | 4);
    EXPECT_EQ(e.ops.getOutputFrameType(), Type::RGB888i);
    const auto out = e.run(gray);
    cv::Mat jet;
    cv::applyColorMap(readImage(gray)(cv::Rect(8, 8, 32, 24)), jet, cv::COLORMAP_JET);
    TestFrame result{Type::RGB888i, e.ops.getOutputFrameSpecs(Type::RGB888i), out};
    EXPECT_EQ(maxDifference(readImage(result), jet), 0) << "the first frame is coloured";
    e.build(mapped, gray);
    EXPECT_EQ(e.rebuilds(), 1u) << "the second frame reuses the first build";

    e.build(ImageManipConfig().addCrop(8, 8, 32, 24), gray);
    EXPECT_EQ(e.ops.getStageMask(), 4) << "no map, no conversion";
    EXPECT_EQ(e.ops.getOutputFrameType(), Type::GRAY8);
}

TEST(ImageManipEngine, SourceAndOutputSizeErrors) {
    using namespace tavk::test;
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 48, 0, 0));
    Engine e;
    e.build(ImageManipConfig().addCrop(8, 8, 32, 24), gray);
    // One byte short of the built source frame: refused before anything is read.
    auto shortSource = std::make_shared<tavk::impl::_ImageManipMemory>(64 * 48 - 1);
    auto dst = std::make_shared<tavk::impl::_ImageManipMemory>(e.ops.getOutputSize());
    expectError([&] { e.ops.apply(shortSource, dst); },
                "ImageManip not built for the source image specs. Consider rebuilding with the new configuration.");

    // Plane sizes: GRAY8 planes 1 and 2 repeat plane 0; YUV420p has no plane 3.
    EXPECT_EQ(e.ops.getOutputPlaneSize(0), 128u * 32);
    EXPECT_EQ(e.ops.getOutputPlaneSize(1), e.ops.getOutputPlaneSize(0));
    TestFrame yuv = gradientFrame(Type::YUV420p, paddedSpecs(Type::YUV420p, 64, 48, 0, 0));
    e.build(ImageManipConfig().setOutputSize(320, 180), yuv);
    EXPECT_EQ(e.ops.getOutputPlaneSize(0), 384u * 192);
    EXPECT_EQ(e.ops.getOutputPlaneSize(1), 256u * 96);  // a multiple of 4096 already
    EXPECT_EQ(e.ops.getOutputSize(), 384u * 192 + 2 * 256u * 96);
    expectError([&] { e.ops.getOutputPlaneSize(3); }, "Output size is 0 for plane 3");
    // An output far beyond the frame size limit: its size is known, nothing is allocated for it.
    e.build(ImageManipConfig().setOutputSize(200000, 200000), gray);
    EXPECT_TRUE(e.ops.isOversized());
    EXPECT_EQ(e.ops.getOutputSize(), 200000ull * 200064);
    // NV12 at 1280 x 720: 736 rows of 1280 and 368 chroma rows.
    TestFrame nv12 = gradientFrame(Type::NV12, paddedSpecs(Type::NV12, 192, 108, 0, 0));
    e.build(ImageManipConfig().setOutputSize(1280, 720), nv12);
    EXPECT_EQ(e.ops.getOutputSize(), 736u * 1280 + 368u * 1280);
}

}  // namespace
