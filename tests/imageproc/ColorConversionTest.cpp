// Colour conversion between the engine's eight formats: the fixed BT.601 values, every pair
// against OpenCV, the YUV roads against swscale, odd sizes and padded strides, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <sstream>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "TestFrames.hpp"
#include "imageproc/ColorChange.hpp"
#include "support/LogCapture.hpp"

using namespace tavk::test;
using tavk::impl::ColorChangeH;
using tavk::impl::FrameSpecs;

namespace {

// Checks the colour conversion stage by building small frames, converting them with a fresh stage
// and comparing the result with an independent reference. The references are the BT.601 formula
// evaluated per pixel, OpenCV and swscale; the formula must match exactly, while the two libraries
// are allowed a difference of 2 where colour is really computed. Most tests go through convert,
// which allocates the destination, builds the stage and applies it, and read the result back
// through helpers that hide strides and plane offsets. The last test also drives a stage directly,
// to reach undersized memory and reuse.
const std::vector<Type> kFormats{Type::YUV420p, Type::NV12,    Type::RGB888p, Type::BGR888p,
                                 Type::RGB888i, Type::BGR888i, Type::GRAY8,   Type::RAW8};

bool isYuv(Type t) {
    return t == Type::YUV420p || t == Type::NV12;
}
bool isMono(Type t) {
    return t == Type::GRAY8 || t == Type::RAW8;
}

// Converts with a freshly built stage into the engine's destination layout (or `dstSpecs`).
TestFrame convert(TestFrame& src, Type to, const FrameSpecs* dstSpecs = nullptr, bool* ok = nullptr,
                  const std::shared_ptr<spdlog::logger>& logger = {}) {
    // Without `dstSpecs` the engine's own layout is used. The same specs must size the memory and
    // build the stage, or the planes would be read back from the wrong offsets.
    const FrameSpecs specs = dstSpecs ? *dstSpecs : tavk::impl::getDstFrameSpecs(src.specs.width, src.specs.height, to);
    TestFrame dst = emptyFrame(to, specs);
    ColorChangeH stage(logger);
    stage.build(src.specs, specs, src.type, to);
    // An unsupported pair comes back as false, while invalid specs or short memory throw. Callers
    // that pass no `ok` rely on their pixel checks to notice a false.
    const bool converted = stage.apply(src.memory, dst.memory);
    if (ok) *ok = converted;
    return dst;
}

// OpenCV's picture of a frame as BGR (a YUV frame of even size through cvtColor).
cv::Mat referenceBgr(TestFrame& f) {
    cv::Mat bgr;
    if (isYuv(f.type)) {
        // NV12 is repacked as I420 too, so both YUV formats share one reference. The I420 layout
        // needs even width and height.
        cv::cvtColor(packI420(f), bgr, cv::COLOR_YUV2BGR_I420);
    } else if (isMono(f.type)) {
        cv::cvtColor(readImage(f), bgr, cv::COLOR_GRAY2BGR);
    } else {
        bgr = readImage(f);
    }
    return bgr;
}

// The BT.601 loop evaluated directly for one YUV sample.
cv::Vec3b bt601ToBgr(int Y, int U, int V) {
    // The grouping of the float operations matters: the odd-size tests demand zero mismatches, and
    // another order could round differently in the last bit.
    const float y = static_cast<float>(Y - 16) * 1.164f, u = static_cast<float>(U - 128),
                v = static_cast<float>(V - 128);
    // Clamped before the cast, because converting a float outside the range of uchar is undefined.
    // 110 x 1.164 = 128.04 gives 128, and 480.9 gives 255.
    const auto c = [](float x) { return static_cast<uchar>(std::clamp(std::round(x), 0.0f, 255.0f)); };
    // Blue, green, red, the channel order of the BGR pictures it is compared with.
    return {c(u * 2.017f + y), c((y - u * 0.392f) - v * 0.813f), c(v * 1.596f + y)};
}

TestFrame solidRgb(Type type, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    TestFrame f = emptyFrame(Type::BGR888i, tavk::impl::getDstFrameSpecs(w, h, Type::BGR888i));
    // The specs give the stride, so the fill reaches the pixels of each row and leaves the padding
    // alone.
    plane(f, 0, f.specs.p1Stride, h, w, CV_8UC3).setTo(cv::Scalar(b, g, r));
    if (type == Type::BGR888i) return f;
    // Other layouts are produced by the stage under test. Callers here pass equal r, g and b, so a
    // swap of channels in this step would not show.
    return convert(f, type);
}

}  // namespace

TEST(ColorConversion, Bt601Values) {
    struct Case {
        int y, u, v;
        cv::Vec3b bgr;
    };
    // Black, white (1.164 x 219 = 254.9 rounds to 255), and clamping of an overflowing red.
    for (const Case& c : {Case{16, 128, 128, {0, 0, 0}}, Case{235, 128, 128, {255, 255, 255}},
                          Case{255, 128, 255, {bt601ToBgr(255, 128, 255)[0], bt601ToBgr(255, 128, 255)[1], 255}}}) {
        TestFrame yuv = emptyFrame(Type::YUV420p, paddedSpecs(Type::YUV420p, 4, 4, 0, 0));
        auto p = yuv.specs;
        // A single fill per plane works only because the specs have no padding: 4 x 4 luma samples
        // and 2 x 2 for each chroma plane.
        std::fill_n(yuv.at(p.p1Offset), 16, c.y);
        std::fill_n(yuv.at(p.p2Offset), 4, c.u);
        std::fill_n(yuv.at(p.p3Offset), 4, c.v);
        TestFrame bgr = convert(yuv, Type::BGR888i);
        // The last pixel, which depends on the last chroma sample of each plane.
        EXPECT_EQ(readImage(bgr).at<cv::Vec3b>(3, 3), c.bgr) << c.y << " " << c.u << " " << c.v;
    }
    // The case above states red as a literal 255. This ties the helper to it: 239 x 1.164 + 127 x
    // 1.596 = 480.9, clamped to 255.
    EXPECT_EQ(bt601ToBgr(255, 128, 255)[2], 255);

    // A negative u or v marks chroma that is computed at the check. Luma is truncated, not
    // rounded: 128 x 0.859 + 16 = 125.95 gives 125.
    struct RgbCase {
        std::uint8_t value;
        int y, u, v;
    };
    // White lands just below 128 in single precision and truncates to 127.
    for (const Type target : {Type::NV12, Type::YUV420p})
        for (const Type source : {Type::BGR888i, Type::RGB888p})
            for (const RgbCase& c :
                 {RgbCase{255, 235, 127, 127}, RgbCase{0, 16, 128, 128}, RgbCase{128, 125, -1, -1}}) {
                TestFrame rgb = solidRgb(source, 6, 4, c.value, c.value, c.value);
                TestFrame yuv = convert(rgb, target);
                const auto planes = readYuv(yuv);
                EXPECT_EQ(planes.y.at<uchar>(1, 1), c.y) << int(c.value);
                // Mid-grey chroma is taken from the formula evaluated directly.
                const float g = c.value;
                // For grey the three coefficients cancel and exact arithmetic gives 128. What
                // single precision leaves over decides whether truncation yields 127 or 128, so
                // the expected value is computed with the same grouping.
                const int u = c.u >= 0 ? c.u : static_cast<int>(((-0.148f * g - 0.291f * g) + 0.439f * g) + 128.0f);
                const int v = c.v >= 0 ? c.v : static_cast<int>(((0.439f * g - 0.368f * g) - 0.071f * g) + 128.0f);
                EXPECT_EQ(planes.u.at<uchar>(1, 1), u) << int(c.value);
                EXPECT_EQ(planes.v.at<uchar>(1, 1), v) << int(c.value);
            }
}

TEST(ColorConversion, EveryPairAgainstOpenCv) {
    // Even sizes (OpenCV's I420 needs them), widths far from a multiple of 128, padded rows and
    // gaps between planes on both sides.
    for (const auto& [w, h] : {std::pair{66, 38}, std::pair{130, 64}}) {
        for (const Type from : kFormats) {
            TestFrame src = gradientFrame(from, paddedSpecs(from, w, h, 5, 9));
            const cv::Mat bgr = referenceBgr(src);
            for (const Type to : kFormats) {
                if (isMono(from) && to == Type::YUV420p) continue;  // not a supported road
                const std::string pair = std::string(tavk::ImgFrame::typeToString(from)) + " -> " +
                                         tavk::ImgFrame::typeToString(to) + " " + std::to_string(w);
                // Padding and gaps differ from the source's 5 and 9, so using one side's stride or
                // offset for the other shows up as wrong pixels.
                const FrameSpecs dstSpecs = paddedSpecs(to, w, h, 3, 7);
                bool ok = false;
                TestFrame dst = convert(src, to, &dstSpecs, &ok);
                ASSERT_TRUE(ok) << pair;
                if (isYuv(to)) {
                    const auto ours = readYuv(dst);
                    // Between YUV formats samples are only rearranged, never recalculated, so no
                    // difference is tolerated.
                    if (isYuv(from)) {
                        const auto theirs = readYuv(src);
                        EXPECT_EQ(maxDifference(ours.y, theirs.y), 0) << pair;
                        EXPECT_EQ(maxDifference(ours.u, theirs.u), 0) << pair;
                        EXPECT_EQ(maxDifference(ours.v, theirs.v), 0) << pair;
                        continue;
                    }
                    // Grey goes into luma unchanged: 255 stays 255, where the BGR formula would
                    // give 235. That is why OpenCV's I420 is no reference here and the source
                    // itself is used, with neutral chroma of 128.
                    if (isMono(from)) {
                        EXPECT_EQ(maxDifference(ours.y, readImage(src)), 0) << pair;
                        EXPECT_EQ(cv::countNonZero(ours.u != 128) + cv::countNonZero(ours.v != 128), 0) << pair;
                        continue;
                    }
                    cv::Mat i420;
                    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
                    EXPECT_LE(maxDifference(ours.y, i420(cv::Rect(0, 0, w, h))), 2) << pair;
                    // I420 stores Y, then U, then V without gaps. For 66 x 38, U starts at byte
                    // 2508 and V at 2508 + 33 x 19 = 3135. Both headers point into `i420` and copy
                    // nothing.
                    const cv::Mat u(h / 2, w / 2, CV_8UC1, i420.data + w * h);
                    const cv::Mat v(h / 2, w / 2, CV_8UC1, i420.data + w * h + (w / 2) * (h / 2));
                    EXPECT_LE(maxDifference(ours.u, u), 2) << pair;
                    EXPECT_LE(maxDifference(ours.v, v), 2) << pair;
                    continue;
                }
                const cv::Mat ours = readImage(dst);
                if (isMono(to)) {
                    cv::Mat gray;
                    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
                    EXPECT_LE(maxDifference(ours, gray), 2) << pair;
                } else {
                    EXPECT_LE(maxDifference(ours, bgr), 2) << pair;
                }
            }
        }
    }
}

namespace {

// swscale with BT.601 limited range both ways and nearest chroma, as a second reference.
cv::Mat swscaleConvert(const cv::Mat& packed, AVPixelFormat from, AVPixelFormat to, int w, int h, int outRows) {
    SwsContext* context = sws_getContext(w, h, from, w, h, to, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                         nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    // The same BT.601 table on both sides, with range 0 for limited. Brightness is 0, and 1 << 16
    // is 1.0 in 16.16 fixed point for contrast and saturation. It has to be set before scaling, or
    // swscale's defaults apply.
    sws_setColorspaceDetails(context, table, 0, table, 0, 0, 1 << 16, 1 << 16);
    // One channel of bytes for every format, so a BGR row is w * 3 columns wide and the caller
    // reshapes it to pixels.
    cv::Mat out(outRows, to == AV_PIX_FMT_BGR24 ? w * 3 : w, CV_8UC1);
    const uint8_t* srcPlanes[4] = {packed.data, nullptr, nullptr, nullptr};
    int srcStrides[4] = {from == AV_PIX_FMT_BGR24 ? w * 3 : w, 0, 0, 0};
    uint8_t* dstPlanes[4] = {out.data, nullptr, nullptr, nullptr};
    int dstStrides[4] = {to == AV_PIX_FMT_BGR24 ? w * 3 : w, 0, 0, 0};
    // Derives the chroma planes from the first pointer, assuming tightly packed planes of even
    // size. `planes` is auto because source pointers are const and destination pointers are not.
    // BGR24 matches neither branch and keeps its single plane.
    const auto chromaSetup = [&](AVPixelFormat format, auto planes, int* strides) {
        if (format == AV_PIX_FMT_YUV420P) {
            planes[1] = planes[0] + w * h;
            planes[2] = planes[1] + (w / 2) * (h / 2);
            strides[1] = strides[2] = w / 2;
        } else if (format == AV_PIX_FMT_NV12) {
            planes[1] = planes[0] + w * h;
            strides[1] = w;
        }
    };
    chromaSetup(from, srcPlanes, srcStrides);
    chromaSetup(to, dstPlanes, dstStrides);
    sws_scale(context, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides);
    sws_freeContext(context);
    return out;
}

cv::Mat packNv12(TestFrame& f) {
    const auto p = readYuv(f);
    const int w = p.y.cols, h = p.y.rows;
    // Half as many rows again hold the chroma: 38 rows of luma become 57 in all.
    cv::Mat packed(h * 3 / 2, w, CV_8UC1);
    p.y.copyTo(packed(cv::Rect(0, 0, w, h)));
    cv::Mat uv;
    cv::merge(std::vector<cv::Mat>{p.u, p.v}, uv);
    // The merged picture has w / 2 pixels of two bytes per row, so its rows are as long as the
    // luma rows. Both matrices are freshly allocated and continuous, which allows one copy: 66 x
    // 19 = 1254 bytes.
    std::memcpy(packed.data + w * h, uv.data, static_cast<std::size_t>(w) * (h / 2));
    return packed;
}

}  // namespace

TEST(ColorConversion, YuvRoadsAgainstSwscale) {
    const int w = 66, h = 38;
    for (const Type yuvType : {Type::YUV420p, Type::NV12}) {
        const auto swFormat = yuvType == Type::NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        TestFrame yuv = gradientFrame(yuvType, paddedSpecs(yuvType, w, h, 11, 3));
        TestFrame bgr = convert(yuv, Type::BGR888i);
        const cv::Mat packed = yuvType == Type::NV12 ? packNv12(yuv) : packI420(yuv);
        // reshape turns rows of 198 bytes into 66 pixels of three channels without moving data.
        const cv::Mat theirs = swscaleConvert(packed, swFormat, AV_PIX_FMT_BGR24, w, h, h).reshape(3, h);
        cv::Mat diff;
        cv::absdiff(readImage(bgr), theirs, diff);
        cv::Point worst;
        double worstValue = 0;
        // minMaxLoc gives positions only for a single channel, hence the reshape. The reported x
        // therefore counts bytes: 100 means pixel 33, green.
        cv::minMaxLoc(diff.reshape(1), nullptr, &worstValue, nullptr, &worst);
        EXPECT_LE(worstValue, 2) << tavk::ImgFrame::typeToString(yuvType) << " at " << worst;

        // Back from RGB; chroma is point-sampled here, so compare on a frame without noise.
        TestFrame smooth = gradientFrame(Type::BGR888i, paddedSpecs(Type::BGR888i, w, h, 4, 0), 0);
        TestFrame ours = convert(smooth, yuvType);
        // swscaleConvert assumes rows of exactly w * 3 bytes, so it gets the picture from
        // readImage and not the frame's memory, whose rows are padded.
        const cv::Mat bgrPacked = readImage(smooth);
        const cv::Mat sw = swscaleConvert(bgrPacked, AV_PIX_FMT_BGR24, swFormat, w, h, h * 3 / 2);
        const auto planes = readYuv(ours);
        EXPECT_LE(maxDifference(planes.y, sw(cv::Rect(0, 0, w, h))), 2);
        cv::Mat swU, swV;
        if (yuvType == Type::NV12) {
            std::vector<cv::Mat> uv;
            // NV12 interleaves the chroma, U first, so it is split into the two planes that the
            // comparison expects.
            cv::split(cv::Mat(h / 2, w / 2, CV_8UC2, sw.data + w * h), uv);
            swU = uv[0];
            swV = uv[1];
        } else {
            swU = cv::Mat(h / 2, w / 2, CV_8UC1, sw.data + w * h);
            swV = cv::Mat(h / 2, w / 2, CV_8UC1, sw.data + w * h + (w / 2) * (h / 2));
        }
        EXPECT_LE(maxDifference(planes.u, swU), 2) << tavk::ImgFrame::typeToString(yuvType);
        EXPECT_LE(maxDifference(planes.v, swV), 2) << tavk::ImgFrame::typeToString(yuvType);
    }
}

TEST(ColorConversion, OddSizesFollowTheFormulaExactly) {
    // Both sizes are odd, so chroma is rounded up to 27 x 12 and the last column and row have a
    // sample of their own: x = 52 reads column 26, row 22 reads row 11.
    const int w = 53, h = 23;
    TestFrame yuv = gradientFrame(Type::YUV420p, paddedSpecs(Type::YUV420p, w, h, 6, 5), 20);
    const auto planes = readYuv(yuv);
    for (const Type to : {Type::BGR888i, Type::RGB888p}) {
        TestFrame rgb = convert(yuv, to);
        const cv::Mat image = readImage(rgb);
        // Mismatches are counted so that a fault gives one message per format and not up to 1219,
        // one per pixel.
        int mismatches = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x)
                mismatches += image.at<cv::Vec3b>(row, x) != bt601ToBgr(planes.y.at<uchar>(row, x),
                                                                        planes.u.at<uchar>(row / 2, x / 2),
                                                                        planes.v.at<uchar>(row / 2, x / 2));
        EXPECT_EQ(mismatches, 0) << tavk::ImgFrame::typeToString(to);
    }

    // Every byte value in every channel layout: random pixels, interleaved and planar, of a width
    // whose vector groups leave a tail.
    TestFrame random = emptyFrame(Type::BGR888i, paddedSpecs(Type::BGR888i, w, h, 2, 1));
    // The upper bound of randu is exclusive, so 256 is needed to include 255.
    cv::randu(plane(random, 0, random.specs.p1Stride, h, w, CV_8UC3), 0, 256);
    TestFrame gradient = gradientFrame(Type::RGB888i, paddedSpecs(Type::RGB888i, w, h, 2, 1), 20);
    for (auto [rgb, name] : {std::pair{gradient, "gradient RGB888i"}, std::pair{random, "random BGR888i"},
                             std::pair{convert(random, Type::RGB888i), "random RGB888i"},
                             std::pair{convert(random, Type::RGB888p), "random RGB888p"},
                             std::pair{convert(random, Type::BGR888p), "random BGR888p"}}) {
        // The expected values come from the frame as it was converted, not from the original
        // random picture, so an error in preparing a layout is not blamed on the YUV step.
        const cv::Mat bgr = readImage(rgb);
        for (const Type to : {Type::NV12, Type::YUV420p}) {
            const auto out = readYuv(*std::make_unique<TestFrame>(convert(rgb, to)));
            int mismatches = 0;
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    const auto p = bgr.at<cv::Vec3b>(row, x);
                    const float b = p[0], g = p[1], r = p[2];
                    // Truncated like the engine's result. No clamp is needed, since luma stays
                    // within 16 to 235 and chroma within 16 to 239 for all byte inputs.
                    mismatches +=
                        out.y.at<uchar>(row, x) != static_cast<int>(((0.257f * r + 0.504f * g) + 0.098f * b) + 16.0f);
                    // Chroma belongs to the top-left pixel of each 2 x 2 block and is not an
                    // average, so the other three pixels have nothing to compare.
                    if (row % 2 || x % 2) continue;
                    // The last column and row (odd size) take the chroma of their top-left pixel.
                    mismatches += out.u.at<uchar>(row / 2, x / 2) !=
                                  static_cast<int>(((-0.148f * r - 0.291f * g) + 0.439f * b) + 128.0f);
                    mismatches += out.v.at<uchar>(row / 2, x / 2) !=
                                  static_cast<int>(((0.439f * r - 0.368f * g) - 0.071f * b) + 128.0f);
                }
            EXPECT_EQ(mismatches, 0) << name << " to " << tavk::ImgFrame::typeToString(to);
        }
    }
}

TEST(ColorConversion, OddNv12SourceConvertsWithTheFormula) {
    // OpenCV's two-plane conversion asserts on odd sizes; the engine converts such frames itself.
    TestFrame nv12 = gradientFrame(Type::NV12, paddedSpecs(Type::NV12, 37, 23, 4, 2), 20);
    const auto planes = readYuv(nv12);
    for (const Type to : {Type::BGR888i, Type::RGB888i, Type::BGR888p, Type::GRAY8}) {
        TestFrame out = convert(nv12, to);
        cv::Mat expected(23, 37, CV_8UC3);
        for (int row = 0; row < 23; ++row)
            for (int x = 0; x < 37; ++x)
                expected.at<cv::Vec3b>(row, x) = bt601ToBgr(
                    planes.y.at<uchar>(row, x), planes.u.at<uchar>(row / 2, x / 2), planes.v.at<uchar>(row / 2, x / 2));
        // The expected grey is computed from the converted BGR and is not the luma plane: luma 16
        // with neutral chroma is black and has to give 0, not 16.
        if (to == Type::GRAY8) cv::cvtColor(expected, expected, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(maxDifference(readImage(out), expected), 0) << tavk::ImgFrame::typeToString(to);
    }
}

TEST(ColorConversion, MonoRoadsAndPaddedStrides) {
    // Grey sources of a width far from 128 into the engine's 128-aligned layouts: row by row,
    // not one block copy that would shear the image.
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 100, 21, 0, 0), 10);
    const cv::Mat image = readImage(gray);
    TestFrame raw = convert(gray, Type::RAW8);
    // With 100 pixels in rows of 128 bytes, row 1 starts at byte 128. One block copy would put it
    // at byte 100, and the comparison below would fail.
    EXPECT_EQ(raw.specs.p1Stride, 128u);
    EXPECT_EQ(maxDifference(readImage(raw), image), 0);
    TestFrame nv12 = convert(gray, Type::NV12);
    const auto planes = readYuv(nv12);
    EXPECT_EQ(maxDifference(planes.y, image), 0);
    EXPECT_EQ(cv::countNonZero(planes.u != 128) + cv::countNonZero(planes.v != 128), 0);

    // GRAY8 and RAW8 destinations give identical bytes from every source.
    for (const Type from : kFormats) {
        TestFrame src = gradientFrame(from, paddedSpecs(from, 30, 20, 2, 2), 5);
        TestFrame a = convert(src, Type::GRAY8);
        TestFrame b = convert(src, Type::RAW8);
        EXPECT_EQ(maxDifference(readImage(a), readImage(b)), 0) << tavk::ImgFrame::typeToString(from);
    }

    // A grey source whose stride is below its width is refused with the stage's own text.
    FrameSpecs bad = paddedSpecs(Type::GRAY8, 20, 4, 0, 0);
    bad.p1Stride = 10;
    TestFrame narrow = emptyFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 20, 4, 0, 0));
    // Only the specs are made wrong. The memory still fits the valid layout, so the refusal has to
    // come from the stride check and not from a short buffer.
    narrow.specs = bad;
    try {
        convert(narrow, Type::RGB888i);
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ImageManip mono-to-color conversion received invalid source image specs");
    }
}

TEST(ColorConversion, FailuresAreReportedNotCopied) {
    LogCapture log;
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 16, 8, 0, 0));
    // Starts as true, so the false expected below can only have come from apply.
    bool ok = true;
    TestFrame out = convert(gray, Type::YUV420p, nullptr, &ok, log.shared());
    EXPECT_FALSE(ok);
    // The message prints the formats as numbers, so this text depends on the values of the type
    // enumeration.
    EXPECT_NE(log.text().find("Convert color from 30 to 2 not supported or failed."), std::string::npos);
    EXPECT_NE(log.text().find("ImageManip | colorConvert took "), std::string::npos);
    const auto bytes = out.memory->getOffsetData();
    // The failed conversion must leave the destination as it was allocated, all zero, rather than
    // holding a copy of the source.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));

    // Windows smaller than the layouts are refused before any pixel is written.
    TestFrame src = gradientFrame(Type::BGR888i, paddedSpecs(Type::BGR888i, 50, 20, 0, 0));
    const FrameSpecs dstSpecs = tavk::impl::getDstFrameSpecs(50, 20, Type::NV12);
    ColorChangeH stage;
    stage.build(src.specs, dstSpecs, Type::BGR888i, Type::NV12);
    const auto needed = tavk::impl::getRequiredWindowSize(Type::NV12, dstSpecs, true);
    // One byte below the requirement, the smallest shortage that must be refused.
    auto shortDst = std::make_shared<tavk::impl::_ImageManipMemory>(needed - 1);
    EXPECT_THROW(stage.apply(src.memory, shortDst), std::runtime_error);
    EXPECT_EQ(shortDst->getData()[0], 0);
    // Now the source is a byte short while the destination has its full size, so only the source
    // check can throw.
    auto shortSrc = std::make_shared<tavk::impl::_ImageManipMemory>(src.memory->getData().size() - 1);
    EXPECT_THROW(stage.apply(shortSrc, std::make_shared<tavk::impl::_ImageManipMemory>(needed)), std::runtime_error);

    // The auxiliary image only grows.
    stage.build(paddedSpecs(Type::NV12, 400, 300, 0, 0), tavk::impl::getDstFrameSpecs(400, 300, Type::RGB888i),
                Type::NV12, Type::RGB888i);
    // Remembered from the build for 400 x 300. The next build needs a hundredth of the pixels,
    // 1200 instead of 120000, and must still report this same memory.
    const auto large = stage.getAuxMemory();
    stage.build(paddedSpecs(Type::NV12, 40, 30, 0, 0), tavk::impl::getDstFrameSpecs(40, 30, Type::RGB888i), Type::NV12,
                Type::RGB888i);
    EXPECT_EQ(stage.getAuxMemory(), large);
}
