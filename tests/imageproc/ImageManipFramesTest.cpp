// Whole frames through the ImageManip engine against references made with OpenCV alone:
// warpAffine / warpPerspective with matrices written out here, resize, cvtColor and
// applyColorMap, on the same inputs.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>

#include "TestFrames.hpp"
#include "imageproc/ImageManipOperations.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"

namespace {

using namespace tavk::test;
using tavk::ImageManipConfig;
using ResizeMode = tavk::ImageManipOpsEnums::ResizeMode;

// The engine's output of one frame, as a TestFrame over its own layout.
TestFrame runEngine(const ImageManipConfig& config, TestFrame& in) {
    tavk::impl::ImageManipOperationsH ops(tavk::ImageManipProperties(), nullptr);
    // build has to come first, because the output size, type and layout used below are all results
    // of it.
    ops.build(config.base, config.outputFrameType, in.specs, in.type);
    auto out = std::make_shared<tavk::impl::_ImageManipMemory>(ops.getOutputSize());
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a frame.
    EXPECT_TRUE(ops.apply(in.memory, out));
    // The type is asked of the engine, since it can differ from the input: a colour map on GRAY8
    // gives RGB888i.
    return {ops.getOutputFrameType(), ops.getOutputFrameSpecs(ops.getOutputFrameType()), out};
}

// The matrix maps source to destination, and OpenCV inverts it itself because WARP_INVERSE_MAP is
// not set. Two rows mean an affine map, three a perspective one. Pixels that fall outside the
// source take the border value, 0 by default.
cv::Mat warp(const cv::Mat& in, const cv::Mat& m, cv::Size size, cv::Scalar border = {}) {
    cv::Mat out;
    if (m.rows == 2)
        cv::warpAffine(in, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, border);
    else
        cv::warpPerspective(in, out, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, border);
    return out;
}

// Arguments go row by row: x' = a * x + b * y + c and y' = d * x + e * y + f.
cv::Mat affine(double a, double b, double c, double d, double e, double f) {
    return (cv::Mat_<double>(2, 3) << a, b, c, d, e, f);
}
// The same map on half-size chroma planes.
cv::Mat halved(const cv::Mat& m) {
    // Copying a cv::Mat shares its data, so without the clone the divisions below would also
    // change the caller's luma matrix.
    cv::Mat h = m.clone();
    // Only the shift depends on the plane's scale; the linear part stays. A luma shift of 21 rows
    // becomes 10.5 chroma rows.
    h.at<double>(0, 2) /= 2;
    h.at<double>(1, 2) /= 2;
    return h;
}

// A YUV frame warped plane by plane (luma with the map, chroma at half size) and turned into BGR.
cv::Mat warpYuvToBgr(TestFrame& in, const cv::Mat& m, cv::Size size) {
    const auto p = readYuv(in);
    // Width and height must be even, or the chroma planes would not fill the I420 image built
    // below.
    const cv::Size half(size.width / 2, size.height / 2);
    // Luma 16 with chroma 128 is black in video range YUV, so uncovered areas turn black in BGR. A
    // chroma border of 0 would tint them green.
    const cv::Mat y = warp(p.y, m, size, cv::Scalar(16)), u = warp(p.u, halved(m), half, cv::Scalar(128)),
                  v = warp(p.v, halved(m), half, cv::Scalar(128));
    cv::Mat i420(size.height * 3 / 2, size.width, CV_8UC1), bgr;
    y.copyTo(i420(cv::Rect(0, 0, size.width, size.height)));
    // I420 wants Y, U and V back to back. For 96 x 96, U starts at byte 9216 and V at 9216 + 2304
    // = 11520. A plain memcpy works because freshly warped planes have no gaps between rows.
    std::memcpy(i420.data + y.total(), u.data, u.total());
    std::memcpy(i420.data + y.total() + u.total(), v.data, v.total());
    cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
}

TEST(ImageManipFrames, OperationSetsAgainstOpenCv) {
    struct Case {
        std::string name;
        Type in;
        int width, height;
        ImageManipConfig config;
        // OpenCV's picture of the expected output (BGR, or one channel for grey outputs).
        std::function<cv::Mat(TestFrame&)> reference;
        int tolerance = 1;
    };
    const double rot = 30.0;
    const std::array<tavk::Point2f, 4> quadSrc{tavk::Point2f(6, 4), tavk::Point2f(90, 10), tavk::Point2f(84, 70),
                                               tavk::Point2f(2, 60)};
    const std::array<tavk::Point2f, 4> quadDst{tavk::Point2f(0, 0), tavk::Point2f(96, 0), tavk::Point2f(96, 72),
                                               tavk::Point2f(0, 72)};
    const std::vector<Case> cases = {
        {"GRAY8 crop and stretch", Type::GRAY8, 200, 150,
         ImageManipConfig().addCrop(20, 10, 120, 90).setOutputSize(60, 45, ResizeMode::STRETCH),
         [](TestFrame& f) {
             // The 120 x 90 crop halves to 60 x 45, and its corner (20, 10) is scaled as well,
             // giving shifts of -10 and -5.
             return warp(readImage(f), affine(0.5, 0, -10, 0, 0.5, -5), {60, 45});
         }},
        {"BGR888i rotation about the centre", Type::BGR888i, 96, 72,
         ImageManipConfig().addRotateDeg(static_cast<float>(rot)).setOutputSize(96, 72, ResizeMode::NONE),
         [&](TestFrame& f) {
             // OpenCV counts positive angles counter-clockwise, while the engine turns the other
             // way, hence the minus sign.
             return warp(readImage(f), cv::getRotationMatrix2D({48, 36}, -rot, 1.0), {96, 72});
         }},
        {"RGB888p four points to BGR888i", Type::RGB888p, 96, 72,
         ImageManipConfig()
             .addTransformFourPoints(quadSrc, quadDst, false)
             .setOutputSize(96, 72, ResizeMode::NONE)
             .setFrameType(Type::BGR888i),
         [&](TestFrame& f) {
             cv::Point2f s[4], d[4];
             for (int i = 0; i < 4; ++i) {
                 s[i] = {quadSrc[i].x, quadSrc[i].y};
                 d[i] = {quadDst[i].x, quadDst[i].y};
             }
             return warp(readImage(f), cv::getPerspectiveTransform(s, d), {96, 72});
         }},
        {"NV12 letterbox to BGR888i", Type::NV12, 128, 72,
         ImageManipConfig().setOutputSize(96, 96, ResizeMode::LETTERBOX).setFrameType(Type::BGR888i),
         [](TestFrame& f) {
             // The scale is min(96 / 128, 96 / 72) = 0.75, so the picture is 54 rows high and (96
             // - 54) / 2 = 21 rows stay free above it.
             return warpYuvToBgr(f, affine(0.75, 0, 0, 0, 0.75, 21), {96, 96});
         }},
        {"YUV420p centre crop", Type::YUV420p, 128, 96,
         ImageManipConfig().setOutputSize(64, 64, ResizeMode::CENTER_CROP),
         [](TestFrame& f) {
             // Filling the height needs 64 / 96 = 2/3, which makes the width 85.33. The excess is
             // cut equally on both sides, a shift of -10.67.
             return warpYuvToBgr(f, affine(2.0 / 3, 0, (64 - 128 * 2.0 / 3) / 2, 0, 2.0 / 3, 0), {64, 64});
         }},
        {"GRAY8 vertical flip with a JET map", Type::GRAY8, 80, 60,
         ImageManipConfig().addFlipVertical().setColormap(tavk::Colormap::JET),
         [](TestFrame& f) {
             cv::Mat mapped;
             // Colours are mapped after the warp, since blending mapped colours could give ones
             // that are not in the map. Output row 0 samples source row 60, one past the last, so
             // it takes the border 0 and then the map's first colour.
             cv::applyColorMap(warp(readImage(f), affine(1, 0, 0, 0, -1, 60), {80, 60}), mapped, cv::COLORMAP_JET);
             return mapped;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame in = gradientFrame(c.in, paddedSpecs(c.in, c.width, c.height, 6, 2), 3);
        // The reference reads the same frame afterwards, so the engine must leave its source
        // unchanged.
        TestFrame out = runEngine(c.config, in);
        const cv::Mat expected = c.reference(in);
        cv::Mat actual;
        // The centre crop sets no output type and stays YUV420p, so it is converted with the same
        // call as its reference. That way the conversion adds no difference of its own.
        if (out.type == Type::YUV420p || out.type == Type::NV12) {
            cv::cvtColor(packI420(out), actual, cv::COLOR_YUV2BGR_I420);
        } else {
            actual = readImage(out);
        }
        // Pixels can only be compared at equal size and type, so a mismatch ends the test,
        // including the cases still to come.
        ASSERT_EQ(actual.size(), expected.size());
        ASSERT_EQ(actual.type(), expected.type());
        EXPECT_LE(maxDifference(actual, expected), c.tolerance);
    }
}

TEST(ImageManipFrames, StretchAgainstResizeAndTurboMap) {
    // A smooth image halved: warpAffine's sampling and resize's half-pixel centres agree to a level.
    TestFrame gray = gradientFrame(Type::GRAY8, paddedSpecs(Type::GRAY8, 160, 120, 0, 0), 0);
    TestFrame half = runEngine(ImageManipConfig().setOutputSize(80, 60, ResizeMode::STRETCH), gray);
    cv::Mat resized;
    cv::resize(readImage(gray), resized, {80, 60}, 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(maxDifference(readImage(half), resized), 1);

    // A colour map alone: RGB888i bytes of OpenCV's TURBO colours.
    TestFrame mapped = runEngine(ImageManipConfig().setColormap(tavk::Colormap::TURBO), gray);
    // No output type was set; the colour map alone turns the GRAY8 input into RGB888i.
    EXPECT_EQ(mapped.type, Type::RGB888i);
    cv::Mat turbo;
    cv::applyColorMap(readImage(gray), turbo, cv::COLORMAP_TURBO);
    // Nothing is resampled here, so each pixel is a plain table lookup and must match exactly.
    EXPECT_EQ(maxDifference(readImage(mapped), turbo), 0);
}

}  // namespace
