// Warps and undistortion of whole frames: crops, half-size chroma, backgrounds, cached maps,
// and agreement with cv::warpAffine, cv::warpPerspective and initUndistortRectifyMap + remap.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "TestFrames.hpp"
#include "imageproc/Warp.hpp"
#include "support/LogCapture.hpp"

using namespace tavk::test;
using tavk::impl::FrameSpecs;
using tavk::impl::Quad;
using tavk::impl::WarpH;
using Status = tavk::impl::Undistort::BuildStatus;
using M3 = tavk::matrix::Matrix3x3;

namespace {

const M3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Matrices map source to output, so translation(-10, -6) brings source pixel (10, 6) to output (0,
// 0).
M3 translation(float x, float y) {
    return {{{1, 0, x}, {0, 1, y}, {0, 0, 1}}};
}
// The last column is the center minus the rotated center, which keeps (cx, cy) fixed. For 30
// degrees about (40, 30) it is (20.359, -15.981), and x = 0.866 * 40 - 0.5 * 30 + 20.359 gives 40
// again.
M3 rotationAbout(float degrees, float cx, float cy) {
    const float a = degrees * 3.1415927f / 180.0f, c = std::cos(a), s = std::sin(a);
    return {{{c, -s, cx - c * cx + s * cy}, {s, c, cy - s * cx - c * cy}, {0, 0, 1}}};
}
// On a half-size plane both source and output coordinates are halved, so the linear part stays the
// same and only the translation is divided by 2.
cv::Mat affineOf(const M3& m, float divideTranslation = 1) {
    return (cv::Mat_<float>(2, 3) << m[0][0], m[0][1], m[0][2] / divideTranslation, m[1][0], m[1][1],
            m[1][2] / divideTranslation);
}

// The source quad of an output window (0, 0, w, h) under a translation by (tx, ty).
Quad windowQuad(float tx, float ty, float w, float h) {
    // This undoes the translation for each corner: (-10, -6) with a 30 x 20 window gives the
    // source corners (10, 6), (40, 6), (40, 26) and (10, 26). It does not hold for matrices that
    // rotate or scale.
    return {{{-tx, -ty}, {w - tx, -ty}, {w - tx, h - ty}, {-tx, h - ty}}};
}

// The warp is passed in by reference, so its state carries over between calls. The format reaches
// it through build, and the background values depend on that format, so build comes before
// setBackgroundColor and apply comes last.
TestFrame runWarp(WarpH& warp, TestFrame& src, std::uint32_t w, std::uint32_t h, const M3& m,
                  std::vector<Quad> quads = {}, std::array<std::uint32_t, 3> rgb = {0, 0, 0}) {
    TestFrame dst = emptyFrame(src.type, tavk::impl::getDstFrameSpecs(w, h, src.type));
    warp.build(src.specs, dst.specs, src.type, m, std::move(quads));
    warp.setBackgroundColor(rgb[0], rgb[1], rgb[2]);
    warp.apply(src.memory, dst.memory);
    return dst;
}

// The principal point (32, 24) is the middle of the 64 x 48 frames used below. The focal lengths
// differ, so swapping x and y would show.
const M3 kCamera{{{50, 0, 32}, {0, 52, 24}, {0, 0, 1}}};
// These are in OpenCV's order k1, k2, p1, p2, k3, since the same vector also goes to
// initUndistortRectifyMap.
const std::vector<float> kCoefficients{-0.3f, 0.08f, 0.001f, -0.002f, 0.0f};

cv::Mat cvK(const M3& k) {
    return (cv::Mat_<float>(3, 3) << k[0][0], k[0][1], k[0][2], k[1][0], k[1][1], k[1][2], k[2][0], k[2][1], k[2][2]);
}

}  // namespace

TEST(Warp, CropsAreCopiesAndHalfPixelsWarp) {
    WarpH warp;
    for (const Type type : {Type::GRAY8, Type::BGR888i, Type::NV12, Type::RAW16}) {
        // Noise of 30 makes neighbouring pixels differ strongly, so a crop that is one pixel off
        // or that interpolates cannot reach a difference of 0.
        TestFrame src = gradientFrame(type, paddedSpecs(type, 64, 48, 6, 4), 30);
        TestFrame dst = runWarp(warp, src, 30, 20, translation(-10, -6), {windowQuad(-10, -6, 30, 20)});
        const auto region = warp.getCropRegion();
        // The region is left, top, right, bottom with the last two exclusive: 10 + 30 = 40 and 6 +
        // 20 = 26.
        EXPECT_EQ(region, (std::array<std::uint64_t, 4>{10, 6, 40, 26}));
        if (type == Type::NV12) {
            const auto a = readYuv(src), b = readYuv(dst);
            EXPECT_EQ(maxDifference(b.y, a.y(cv::Rect(10, 6, 30, 20))), 0);
            // Chroma has half the resolution, so the crop (10, 6, 30, 20) becomes (5, 3, 15, 10).
            // The even offsets let it fall on whole chroma samples.
            EXPECT_EQ(maxDifference(b.u, a.u(cv::Rect(5, 3, 15, 10))), 0);
            EXPECT_EQ(maxDifference(b.v, a.v(cv::Rect(5, 3, 15, 10))), 0);
        } else if (type == Type::RAW16) {
            // Columns count 16-bit pixels while the stride counts bytes: 64 columns, but 2 * 64 +
            // 6 = 134 bytes from row to row.
            const cv::Mat in = plane(src, src.specs.p1Offset, src.specs.p1Stride, 48, 64, CV_16UC1);
            const cv::Mat out = plane(dst, 0, dst.specs.p1Stride, 20, 30, CV_16UC1);
            EXPECT_EQ(cv::countNonZero(out != in(cv::Rect(10, 6, 30, 20))), 0);
        } else {
            EXPECT_EQ(maxDifference(readImage(dst), readImage(src)(cv::Rect(10, 6, 30, 20))), 0) << int(type);
        }
    }
    // x = 10.5: the region starts at column 10 and the remaining half pixel is warped.
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 64, 48, 0, 0), 30);
    TestFrame half = runWarp(warp, gray, 30, 20, translation(-10.5f, -6), {windowQuad(-10.5f, -6, 30, 20)});
    const cv::Mat in = readImage(gray), out = readImage(half);
    int worst = 0;
    // Column 29, which samples source column 39.5, is not compared.
    for (int row = 0; row < 20; ++row)
        for (int x = 0; x < 29; ++x) {
            // Output column x samples source x + 10.5, midway between columns x + 10 and x + 11,
            // so bilinear weights are equal and the result is their rounded average.
            const int expected = (in.at<uchar>(row + 6, x + 10) + in.at<uchar>(row + 6, x + 11) + 1) / 2;
            worst = std::max(worst, std::abs(out.at<uchar>(row, x) - expected));
        }
    EXPECT_LE(worst, 1);
}

TEST(Warp, CropRegionIsClampedOrRefused) {
    WarpH warp;
    const FrameSpecs src = tavk::impl::getDstFrameSpecs(64, 48, Type::GRAY8);
    const FrameSpecs dst = tavk::impl::getDstFrameSpecs(20, 20, Type::GRAY8);
    // The quad alone sets the region here, as the matrix is the identity. Its extent of -5 to 30
    // by -7 to 70 is cut to the 64 x 48 source, leaving 0 to 30 by 0 to 48.
    warp.build(src, dst, Type::GRAY8, kIdentity, {{{{-5, -7}, {30, -7}, {30, 70}, {-5, 70}}}});
    EXPECT_EQ(warp.getCropRegion(), (std::array<std::uint64_t, 4>{0, 0, 30, 48}));
    // One quad lies wholly beyond each side of the source: right, below, left and above. Clamping
    // would leave nothing to read, so build must throw.
    for (const Quad& outside :
         {Quad{{{70, 0}, {80, 0}, {80, 10}, {70, 10}}}, Quad{{{0, 50}, {10, 50}, {10, 60}, {0, 60}}},
          Quad{{{-20, 0}, {-10, 0}, {-10, 10}, {-20, 10}}}, Quad{{{0, -20}, {10, -20}, {10, -5}, {0, -5}}}}) {
        try {
            warp.build(src, dst, Type::GRAY8, kIdentity, {outside});
            FAIL() << "expected an exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Initial crop is outside the source image");
        }
    }
}

TEST(Warp, WholeFramesAgainstOpenCv) {
    // A rotation of NV12: luma with the matrix, chroma with the translation halved, at half size,
    // bordered with (background[1], background[2]).
    WarpH warp;
    TestFrame nv12 = gradientFrame(Type::NV12, paddedSpecs(Type::NV12, 80, 60, 8, 4), 10);
    const M3 rotation = rotationAbout(30, 40, 30);
    TestFrame out = runWarp(warp, nv12, 72, 56, rotation, {}, {255, 255, 255});
    // White becomes limited-range YUV: luma 235 with neutral chroma 128.
    EXPECT_EQ(warp.getBackground(), (std::array<std::uint32_t, 3>{235, 128, 128}));
    const auto a = readYuv(nv12), b = readYuv(out);
    cv::Mat y, uv, uvIn;
    // OpenCV takes the same source-to-output matrix and inverts it itself, because
    // WARP_INVERSE_MAP is not passed.
    cv::warpAffine(a.y, y, affineOf(rotation), cv::Size(72, 56), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(235));
    cv::merge(std::vector<cv::Mat>{a.u, a.v}, uvIn);
    // The chroma output is 72 / 2 by 56 / 2, and the x translation drops from 20.359 to 10.18.
    // With the full translation the chroma would be displaced against the luma.
    cv::warpAffine(uvIn, uv, affineOf(rotation, 2), cv::Size(36, 28), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(128, 128));
    cv::Mat uvOut;
    cv::merge(std::vector<cv::Mat>{b.u, b.v}, uvOut);
    EXPECT_LE(maxDifference(b.y, y), 1);
    EXPECT_LE(maxDifference(uvOut, uv), 1);

    // A perspective warp of an interleaved frame.
    const M3 perspective{{{0.9f, 0.1f, 3}, {-0.05f, 1.1f, 2}, {0.0009f, 0.0004f, 1}}};
    TestFrame bgr = gradientFrame(Type::BGR888i, paddedSpecs(Type::BGR888i, 70, 50, 5, 0), 10);
    // The bottom row makes the divisor vary: at the source corner (70, 50) it is 0.063 + 0.02 + 1
    // = 1.083. Ignoring it would move pixels there by several columns.
    TestFrame warped = runWarp(warp, bgr, 64, 48, perspective, {}, {10, 20, 30});
    cv::Mat expected;
    // The background was given as red, green, blue (10, 20, 30), so the scalar for a BGR image
    // lists it backwards.
    cv::warpPerspective(readImage(bgr), expected, cvK(perspective), cv::Size(64, 48), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(30, 20, 10));
    EXPECT_LE(maxDifference(readImage(warped), expected), 1);
}

TEST(Warp, BackgroundsPerFormat) {
    struct Case {
        Type type;
        std::array<std::uint32_t, 3> expected;
    };
    // A warp shared by these cases would reach GRAY8 with 255 left in the last two slots by
    // RGB888i, and the expected zeros would not hold.
    for (const Case& c : {Case{Type::NV12, {235, 128, 128}}, Case{Type::YUV420p, {235, 128, 128}},
                          Case{Type::RGB888i, {255, 255, 255}}, Case{Type::GRAY8, {255, 0, 0}}}) {
        WarpH warp;  // one-channel formats leave the other slots as they were
        warp.build(tavk::impl::getDstFrameSpecs(8, 8, c.type), tavk::impl::getDstFrameSpecs(8, 8, c.type), c.type,
                   kIdentity, {});
        warp.setBackgroundColor(255, 255, 255);
        EXPECT_EQ(warp.getBackground(), c.expected) << int(c.type);
    }
    WarpH planar;
    planar.build(tavk::impl::getDstFrameSpecs(8, 8, Type::BGR888p), tavk::impl::getDstFrameSpecs(8, 8, Type::BGR888p),
                 Type::BGR888p, kIdentity, {});
    // The slots follow the plane order of the format. BGR888p stores blue first, so the blue value
    // 30 moves to slot 0.
    planar.setBackgroundColor(10, 20, 30);
    EXPECT_EQ(planar.getBackground(), (std::array<std::uint32_t, 3>{30, 20, 10}));
    // The planes outside the shifted image carry those values.
    TestFrame src = gradientFrame(Type::BGR888p, paddedSpecs(Type::BGR888p, 16, 8, 0, 0));
    // Moving the image 8 columns to the right uncovers output columns 0 to 7, so the pixel read
    // below at column 2 is pure background.
    TestFrame out = runWarp(planar, src, 16, 8, translation(8, 0), {}, {10, 20, 30});
    EXPECT_EQ(readImage(out).at<cv::Vec3b>(4, 2), cv::Vec3b(30, 20, 10));
}

TEST(Warp, IdentityRegionSmallerThanOutputIsWarpedNotSkipped) {
    // Identity matrix but a larger output: every output pixel is written, the background beyond.
    WarpH warp;
    TestFrame src = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 40, 30, 0, 0));
    TestFrame dst = emptyFrame(Type::GRAY8, tavk::impl::getDstFrameSpecs(60, 40, Type::GRAY8));
    warp.build(src.specs, dst.specs, Type::GRAY8, kIdentity, {});
    // For GRAY8 this color must come out as 200. A luma-weighted mix would give about 23.
    warp.setBackgroundColor(0, 0, 200);
    warp.apply(src.memory, dst.memory);
    const cv::Mat out = readImage(dst);
    // The last source column and row are left out, since their bilinear neighbours on the far side
    // are already background.
    EXPECT_EQ(maxDifference(out(cv::Rect(0, 0, 39, 29)), readImage(src)(cv::Rect(0, 0, 39, 29))), 0);
    EXPECT_EQ(out.at<uchar>(35, 55), 200);

    // Windows smaller than the layouts are refused before anything is written.
    auto shortDst = std::make_shared<tavk::impl::_ImageManipMemory>(
        tavk::impl::getRequiredWindowSize(Type::GRAY8, dst.specs, false) - 1);
    // The window is one byte short. The first source pixel is at least 28 (30 minus noise of 2),
    // so a 0 in the first byte afterwards shows that no row was copied before the size check.
    EXPECT_THROW(warp.apply(src.memory, shortDst), std::runtime_error);
    EXPECT_EQ(shortDst->getData()[0], 0);
}

TEST(Warp, UndistortionStatusesAndMaps) {
    LogCapture log;
    WarpH warp(log.shared());
    // Multiplying from the left moves the principal point from (32, 24) to (30, 23) and keeps the
    // zeros in place. The result still has the form of a camera matrix, so the shift can go into
    // the maps.
    const M3 shifted = tavk::matrix::matMul(translation(-2, -1), kCamera);
    warp.buildUndistort(true, kCamera, kCamera, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::BUILT_WITH_NEW_MATRIX);
    // Combined means that one remap does both the undistortion and the warp, with no second pass.
    EXPECT_TRUE(warp.isUndistortEnabled() && warp.isUndistortCombined());
    // Identical parameters must not rebuild the maps, while a change of 0.01 in a single
    // coefficient, as made next, must.
    warp.buildUndistort(true, kCamera, kCamera, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::UNCHANGED);
    auto changed = kCoefficients;
    changed[0] = -0.29f;
    warp.buildUndistort(true, kCamera, kCamera, changed, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::BUILT_WITH_NEW_MATRIX);
    warp.buildUndistort(true, kCamera, shifted, changed, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::BUILT_WITH_NEW_MATRIX);

    // A rotation in the combined matrix: undistort at source size, then warp.
    const M3 rotated = tavk::matrix::matMul(rotationAbout(10, 32, 24), kCamera);
    // The product has off-diagonal terms, about -9.03 and 8.68, which a camera matrix of focal
    // lengths and center cannot hold. The maps therefore keep the original camera, and the
    // rotation is left to the warp pass.
    warp.buildUndistort(true, kCamera, rotated, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::BUILT_SAME_MATRIX);
    EXPECT_TRUE(warp.isUndistortEnabled());
    EXPECT_FALSE(warp.isUndistortCombined());
    warp.buildUndistort(true, kCamera, rotated, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::UNCHANGED);

    // The first matrix has a zero focal length, the second a bottom-right element of 2 instead of
    // 1. Both must switch undistortion off with a logged message, not an exception.
    for (const M3& bad : {M3{{{0, 0, 32}, {0, 52, 24}, {0, 0, 1}}}, M3{{{50, 0, 32}, {0, 52, 24}, {0, 0, 2}}}}) {
        // Without clearing, text left from an earlier call could satisfy the search below.
        log.clear();
        warp.buildUndistort(true, bad, bad, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
        EXPECT_EQ(warp.getLastUndistortStatus(), Status::INVALID_MATRIX);
        EXPECT_FALSE(warp.isUndistortEnabled());
        const std::string expected = "Invalid camera matrix provided for undistortion, will not be applied (" +
                                     fmt::format("{},{},{},{},{},{},{},{},{}", bad[0][0], bad[0][1], bad[0][2],
                                                 bad[1][0], bad[1][1], bad[1][2], bad[2][0], bad[2][1], bad[2][2]) +
                                     ")";
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    }
    // Valid parameters again, equal to the cached ones: the maps are reused and switched back on.
    warp.buildUndistort(true, kCamera, rotated, kCoefficients, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::UNCHANGED);
    EXPECT_TRUE(warp.isUndistortEnabled());
    // An empty coefficient list means there is nothing to correct, which disables undistortion and
    // has its own status, apart from an invalid matrix.
    warp.buildUndistort(true, kCamera, kCamera, {}, {}, Type::GRAY8, 64, 48, 64, 48);
    EXPECT_EQ(warp.getLastUndistortStatus(), Status::NO_COEFFICIENTS);
    EXPECT_FALSE(warp.isUndistortEnabled());
    // OpenCV accepts only certain coefficient counts, such as 4, 5 or 8. Three make it throw, and
    // that exception must reach the caller.
    EXPECT_THROW(warp.buildUndistort(true, kCamera, kCamera, {0.1f, 0.2f, 0.3f}, {}, Type::GRAY8, 64, 48, 64, 48),
                 cv::Exception);
}

TEST(Warp, UndistortedFramesAgainstOpenCv) {
    for (const Type type : {Type::GRAY8, Type::BGR888i, Type::RAW16}) {
        TestFrame src = gradientFrame(type, paddedSpecs(type, 64, 48, 4, 2), 10);
        const int cvType = type == Type::BGR888i ? CV_8UC3 : type == Type::RAW16 ? CV_16UC1 : CV_8UC1;
        const cv::Mat in = plane(src, src.specs.p1Offset, src.specs.p1Stride, 48, 64, cvType).clone();
        cv::Mat map1, map2, expected;
        // CV_16SC2 gives fixed-point maps: whole source coordinates in map1 and interpolation
        // table indices in map2.
        cv::initUndistortRectifyMap(cvK(kCamera), cv::Mat(kCoefficients).t(), cv::noArray(), cvK(kCamera),
                                    cv::Size(64, 48), CV_16SC2, map1, map2);
        cv::remap(in, expected, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));

        // Identity warp with undistortion: the undistortion pass alone writes the output.
        WarpH warp;
        TestFrame dst = emptyFrame(type, tavk::impl::getDstFrameSpecs(64, 48, type));
        warp.build(src.specs, dst.specs, type, kIdentity, {});
        warp.buildUndistort(true, kCamera, kCamera, kCoefficients, {}, type, 64, 48, 64, 48);
        warp.apply(src.memory, dst.memory);
        EXPECT_LE(maxDifference(plane(dst, 0, dst.specs.p1Stride, 48, 64, cvType), expected), 1) << int(type);

        // A rotation: undistortion at source size into the intermediate frame, then the warp.
        const M3 rotation = rotationAbout(12, 32, 24);
        const M3 combined = tavk::matrix::matMul(rotation, kCamera);
        cv::Mat expectedRotated;
        // The reference rotates the already undistorted and rounded image, in the same two passes
        // as the code under test. A single combined interpolation could differ by more than the
        // one level allowed.
        cv::warpAffine(expected, expectedRotated, affineOf(rotation), cv::Size(64, 48), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
        WarpH fresh;
        TestFrame rotated = emptyFrame(type, tavk::impl::getDstFrameSpecs(64, 48, type));
        fresh.build(src.specs, rotated.specs, type, rotation, {});
        // The rotation is given twice: alone to build for the warp pass, and multiplied with the
        // camera here, where it decides whether the maps can absorb it. The two must describe the
        // same motion.
        fresh.buildUndistort(true, kCamera, combined, kCoefficients, {}, type, 64, 48, 64, 48);
        EXPECT_EQ(fresh.getLastUndistortStatus(), Status::BUILT_SAME_MATRIX);
        fresh.apply(src.memory, rotated.memory);
        EXPECT_LE(maxDifference(plane(rotated, 0, rotated.specs.p1Stride, 48, 64, cvType), expectedRotated), 1)
            << int(type);

        // The stage that built the same maps for the identity reuses them, but the warp that
        // now follows must still run.
        TestFrame reused = emptyFrame(type, tavk::impl::getDstFrameSpecs(64, 48, type));
        warp.build(src.specs, reused.specs, type, rotation, {});
        warp.buildUndistort(true, kCamera, combined, kCoefficients, {}, type, 64, 48, 64, 48);
        EXPECT_EQ(warp.getLastUndistortStatus(), Status::UNCHANGED);
        // UNCHANGED speaks only of the maps. If the combined state from the identity stage
        // survived, apply would stop after undistortion and the output would lack the rotation.
        EXPECT_FALSE(warp.isUndistortCombined());
        warp.apply(src.memory, reused.memory);
        EXPECT_LE(maxDifference(plane(reused, 0, reused.specs.p1Stride, 48, 64, cvType), expectedRotated), 1)
            << int(type);
    }

    // YUV420p at source size: outside the lens view luma is 0 and chroma 127.
    const M3 wide{{{20, 0, 32}, {0, 20, 24}, {0, 0, 1}}};
    // Without noise luma is at least 30, and the corner chroma is 55 and 80, so the values 0 and
    // 127 expected below cannot come from the image.
    TestFrame yuv = gradientFrame(Type::YUV420p, paddedSpecs(Type::YUV420p, 64, 48, 0, 0), 0);
    WarpH warp;
    TestFrame dst = emptyFrame(Type::YUV420p, tavk::impl::getDstFrameSpecs(64, 48, Type::YUV420p));
    warp.build(yuv.specs, dst.specs, Type::YUV420p, kIdentity, {});
    // With these strong coefficients the corner (0, 0) normalizes to (-1.6, -1.2), so r squared is
    // 4 and the factor is 1 + 0.9 * 4 + 0.5 * 16 = 12.6. It samples x = 32 - 20 * 1.6 * 12.6 =
    // -371.2, far outside the source.
    warp.buildUndistort(true, wide, wide, {0.9f, 0.5f, 0, 0, 0}, {}, Type::YUV420p, 64, 48, 64, 48);
    warp.apply(yuv.memory, dst.memory);
    const auto planes = readYuv(dst);
    EXPECT_EQ(planes.y.at<uchar>(0, 0), 0);
    EXPECT_EQ(planes.u.at<uchar>(0, 0), 127);
    EXPECT_EQ(planes.v.at<uchar>(0, 0), 127);
    // The principal point has radius 0 and maps to itself, so the image content, 135 here, must
    // survive.
    EXPECT_NE(planes.y.at<uchar>(24, 32), 0);
}
