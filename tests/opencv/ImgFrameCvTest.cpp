// ImgFrame <-> cv::Mat conversions checked against direct OpenCV conversions of the same bytes
// and, for the 4:2:0 formats, against the ffmpeg command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/TempFiles.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace {

using tavk::ImgFrame;
using Type = ImgFrame::Type;

/// A smooth BGR image (gradients), so 4:2:0 subsampling loses little.
cv::Mat smoothBgr(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    // Blue grows with x, green with y and red with both. As x and y stay below w and h, blue and
    // green remain under 255 and red runs from 60 to at most 186, so nothing wraps in eight bits.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / w, y * 255 / h, (x + y) * 127 / (w + h) + 60);
    return m;
}

cv::Mat noise(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    cv::RNG rng(7);
    // The generator does not fill half floats, so the values are drawn as 32-bit floats and then
    // converted.
    if (CV_MAT_DEPTH(type) == CV_16F) {
        cv::Mat f(rows, cols, CV_MAKETYPE(CV_32F, CV_MAT_CN(type)));
        rng.fill(f, cv::RNG::UNIFORM, 0.0, 10.0);
        f.convertTo(m, type);
    } else {
        // The upper bound is exclusive, so the values run from 0 to 249 in the wider integer types
        // too.
        rng.fill(m, cv::RNG::UNIFORM, 0, 250);
    }
    return m;
}

// Builds a frame from raw bytes without converting them. The matrix may have more rows than h, as
// planar and 4:2:0 layouts do, so the size is passed separately. A stride of 0 means packed rows.
ImgFrame frameOf(Type type, int w, int h, const cv::Mat& bytes, std::uint32_t stride = 0) {
    ImgFrame frame;
    frame.setType(type);
    frame.setSize(w, h);
    frame.setStride(stride);
    frame.setFrame(bytes);
    return frame;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b) {
    // A different size or type returns a value far above any tolerance used here, so the caller's
    // check fails instead of cv::norm throwing.
    if (a.size() != b.size() || a.type() != b.type()) return 1e9;
    cv::Mat a32, b32;
    // Both sides go to 32-bit float so that one comparison serves every depth, half floats
    // included. The values compared are small enough to be exact in it.
    a.convertTo(a32, CV_32F);
    b.convertTo(b32, CV_32F);
    return cv::norm(a32, b32, cv::NORM_INF);
}

// rows counts all rows of the raw matrix, including the chroma rows or the stacked planes, so it
// can be larger than the image height.
struct GetCase {
    Type type;
    int rows;  // of the raw matrix
    int cvType;
    int expectType;
};

// Direct OpenCV conversion of the same bytes, as the frame's type names them.
cv::Mat expectedOf(Type type, const cv::Mat& raw, int w, int h) {
    cv::Mat out;
    // Plane i is a view of h rows in the stacked matrix; with h = 6, plane 1 is rows 6 to 11.
    auto plane = [&](int i) { return raw.rowRange(i * h, (i + 1) * h); };
    switch (type) {
        case Type::YUV422i: cv::cvtColor(raw, out, cv::COLOR_YUV2BGR_YUY2); break;
        case Type::YUV420p: cv::cvtColor(raw, out, cv::COLOR_YUV2BGR_I420); break;
        case Type::NV12: cv::cvtColor(raw, out, cv::COLOR_YUV2BGR_NV12); break;
        case Type::NV21: cv::cvtColor(raw, out, cv::COLOR_YUV2BGR_NV21); break;
        case Type::RGB888i: cv::cvtColor(raw, out, cv::COLOR_RGB2BGR); break;
        // The planes lie in the order red, green, blue and are merged backwards to give BGR.
        case Type::RGB888p: cv::merge(std::vector<cv::Mat>{plane(2), plane(1), plane(0)}, out); break;
        case Type::BGR888p: cv::merge(std::vector<cv::Mat>{plane(0), plane(1), plane(2)}, out); break;
        case Type::RGBF16F16F16p: cv::merge(std::vector<cv::Mat>{plane(2), plane(1), plane(0)}, out); break;
        case Type::BGRF16F16F16p: cv::merge(std::vector<cv::Mat>{plane(0), plane(1), plane(2)}, out); break;
        // cvtColor does not take half floats, so the red and blue channels are swapped by hand.
        case Type::RGBF16F16F16i: {
            std::vector<cv::Mat> c;
            cv::split(raw, c);
            std::swap(c[0], c[2]);
            cv::merge(c, out);
            break;
        }
        // These types come back as they are stored. That includes RGB161616, which keeps its
        // red-first order.
        default: out = raw.clone(); break;
    }
    (void)w;
    return out;
}

TEST(ImgFrameCv, GetCvFrameMatchesOpenCvForEveryType) {
    // Both sides are even, as 4:2:0 needs; the chroma adds half the height again, so those raw
    // matrices have 9 rows.
    const int w = 8, h = 6;
    const std::vector<GetCase> cases = {
        {Type::YUV422i, h, CV_8UC2, CV_8UC3},        {Type::YUV420p, h * 3 / 2, CV_8UC1, CV_8UC3},
        {Type::NV12, h * 3 / 2, CV_8UC1, CV_8UC3},    {Type::NV21, h * 3 / 2, CV_8UC1, CV_8UC3},
        {Type::RGB161616, h, CV_16UC3, CV_16UC3},     {Type::RGB888p, 3 * h, CV_8UC1, CV_8UC3},
        {Type::BGR888p, 3 * h, CV_8UC1, CV_8UC3},     {Type::RGB888i, h, CV_8UC3, CV_8UC3},
        {Type::BGR888i, h, CV_8UC3, CV_8UC3},         {Type::RAW16, h, CV_16UC1, CV_16UC1},
        {Type::RAW14, h, CV_16UC1, CV_16UC1},         {Type::RAW12, h, CV_16UC1, CV_16UC1},
        {Type::RAW10, h, CV_16UC1, CV_16UC1},         {Type::RAW8, h, CV_8UC1, CV_8UC1},
        {Type::GRAY8, h, CV_8UC1, CV_8UC1},           {Type::RGBF16F16F16p, 3 * h, CV_16FC1, CV_16FC3},
        {Type::BGRF16F16F16p, 3 * h, CV_16FC1, CV_16FC3}, {Type::RGBF16F16F16i, h, CV_16FC3, CV_16FC3},
        {Type::BGRF16F16F16i, h, CV_16FC3, CV_16FC3}, {Type::GRAYF16, h, CV_16FC1, CV_16FC1},
        {Type::RAW32, h, CV_32SC1, CV_32SC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ImgFrame::typeToString(c.type));
        const cv::Mat raw = noise(c.rows, w, c.cvType);
        const ImgFrame frame = frameOf(c.type, w, h, raw);
        // getFrame() shows the stored layout, while getCvFrame() below gives the converted image,
        // so the expected type and row count differ between the two.
        const cv::Mat view = frame.getFrame();
        EXPECT_EQ(view.type(), c.cvType);
        EXPECT_EQ(view.rows, c.rows);
        const cv::Mat got = frame.getCvFrame();
        EXPECT_EQ(got.type(), c.expectType);
        EXPECT_EQ(maxDiff(got, expectedOf(c.type, raw, w, h)), 0.0);
    }
}

TEST(ImgFrameCv, SingleRowTypesAndMetadataErrors) {
    // For a bitstream the row length comes from the 37 bytes and not from the width of 5.
    ImgFrame bitstream = frameOf(Type::BITSTREAM, 5, 1, cv::Mat(1, 37, CV_8UC1, cv::Scalar(9)));
    const cv::Mat row = bitstream.getCvFrame();
    EXPECT_EQ(row.rows, 1);
    EXPECT_EQ(row.cols, 37);
    EXPECT_EQ(row.type(), CV_8UC1);

    // The width still has to be non-zero, even though it does not set the row length.
    bitstream.setWidth(0);
    try {
        bitstream.getFrame();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ImgFrame metadata not valid (width or height = 0)");
    }

    ImgFrame metadataOnly;
    metadataOnly.setType(Type::BGR888i);
    // 4 × 2 pixels of 3 bytes need 24 bytes and none are set, which gives the two numbers in the
    // message.
    metadataOnly.setSize(4, 2);
    try {
        metadataOnly.getCvFrame();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "ImgFrame doesn't have enough data to encode specified frame, required 24, actual 0. Maybe "
                     "metadataOnly transfer was made?");
    }
}

TEST(ImgFrameCv, StridedViewAndDeepCopy) {
    const int w = 4, h = 3, stride = 16;
    cv::Mat padded(h, stride, CV_8UC1);
    // Each byte holds its own index. The 48 values are all different, so a value read back tells
    // exactly where it came from.
    for (int i = 0; i < h * stride; ++i) padded.data[i] = static_cast<std::uint8_t>(i);
    const ImgFrame frame = frameOf(Type::GRAY8, w, h, padded, stride);
    const cv::Mat view = frame.getFrame();
    EXPECT_EQ(view.step[0], static_cast<std::size_t>(stride));
    // Row 2 starts at byte 32 when the stride is applied, so this pixel is byte 33.
    EXPECT_EQ(view.at<std::uint8_t>(2, 1), 2 * stride + 1);
    const cv::Mat copy = frame.getFrame(true);
    EXPECT_TRUE(copy.isContinuous());
    EXPECT_EQ(copy.at<std::uint8_t>(2, 1), 2 * w + 1);  // bytes as they lie, stride not applied
    // Unlike the deep copy, the converted image follows the stride and drops the 12 padding bytes
    // of each row.
    EXPECT_EQ(maxDiff(frame.getCvFrame(), padded.colRange(0, w)), 0.0);
}

TEST(ImgFrameCv, PlanarOffsetsImplicitOrExplicitAgree) {
    const int w = 6, h = 4;
    const cv::Mat raw = noise(3 * h, w, CV_8UC1);
    ImgFrame implicit = frameOf(Type::RGB888p, w, h, raw);
    ImgFrame explicitOffsets = frameOf(Type::RGB888p, w, h, raw);
    // The planes are 24 bytes each, so these offsets are 24 and 48, the same places that a frame
    // with zero offsets must work out for itself.
    explicitOffsets.fb.p2Offset = w * h;
    explicitOffsets.fb.p3Offset = 2 * w * h;
    EXPECT_EQ(maxDiff(implicit.getCvFrame(), explicitOffsets.getCvFrame()), 0.0);
}

TEST(ImgFrameCv, SetThenGetReturnsTheImage) {
    const cv::Mat bgr = smoothBgr(32, 16);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // The 4:2:0 round trip of OpenCV itself on the same image.
    cv::Mat i420, subsampled;
    // Subsampling loses colour detail, so the 4:2:0 cases are compared with this round trip and
    // not with the original image.
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    cv::cvtColor(i420, subsampled, cv::COLOR_YUV2BGR_I420);
    cv::Mat bgrHalf, greyHalf, grey32, rgbWide;
    bgr.convertTo(bgrHalf, CV_16FC3);
    grey.convertTo(greyHalf, CV_16FC1);
    grey.convertTo(grey32, CV_32SC1);
    cv::cvtColor(bgr, rgbWide, cv::COLOR_BGR2RGB);
    rgbWide.convertTo(rgbWide, CV_16UC3);  // RGB161616 comes back in its own channel order
    // input and expected are references, so the matrices above must outlive the table.
    struct Case {
        Type type;
        const cv::Mat& input;
        const cv::Mat& expected;
        double tolerance;
    };
    // RAW8 is given a colour image and must come back grey. YUV420p must match exactly because the
    // reference goes through the same format; the semi-planar types may be off by one level.
    const std::vector<Case> cases = {
        {Type::RGB888i, bgr, bgr, 0},  {Type::BGR888i, bgr, bgr, 0}, {Type::RGB888p, bgr, bgr, 0},
        {Type::BGR888p, bgr, bgr, 0},  {Type::GRAY8, grey, grey, 0}, {Type::RAW8, bgr, grey, 0},
        {Type::RGBF16F16F16p, bgr, bgrHalf, 0}, {Type::BGRF16F16F16p, bgr, bgrHalf, 0},
        {Type::RGBF16F16F16i, bgr, bgrHalf, 0}, {Type::BGRF16F16F16i, bgr, bgrHalf, 0},
        {Type::GRAYF16, grey, greyHalf, 0},    {Type::RAW32, grey, grey32, 0},
        {Type::RGB161616, bgr, rgbWide, 0},
        {Type::NV12, bgr, subsampled, 1}, {Type::NV21, bgr, subsampled, 1}, {Type::YUV420p, bgr, subsampled, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ImgFrame::typeToString(c.type));
        ImgFrame frame;
        frame.setCvFrame(c.input, c.type);
        EXPECT_EQ(frame.getType(), c.type);
        EXPECT_EQ(frame.getWidth(), 32u);
        EXPECT_EQ(frame.getHeight(), 16u);
        EXPECT_LE(maxDiff(frame.getCvFrame(), c.expected), c.tolerance);
    }
}

// The semi-planar bytes are OpenCV's planar conversion with its two chroma planes interleaved,
// byte for byte: noise (so a swapped or shifted chroma byte shows), chroma runs that are and are
// not whole blocks of sixteen, and a matrix whose rows are not contiguous.
TEST(ImgFrameCv, SemiPlanarBytesAreInterleavedPlanarConversion) {
    // Just large enough for the biggest crop below, which starts at (2, 2) and ends at column 1922
    // and row 1082.
    const cv::Mat wide = noise(1082, 1924, CV_8UC3);
    // The chroma widths are 1, 17, 32 and 960, so the first two leave a remainder after blocks of
    // sixteen and the others do not. Each crop is narrower than the noise image, which is what
    // leaves gaps between its rows.
    const std::vector<cv::Mat> inputs = {wide(cv::Rect(0, 0, 2, 2)), wide(cv::Rect(0, 0, 34, 6)),
                                         wide(cv::Rect(3, 1, 64, 48)), wide(cv::Rect(2, 2, 1920, 1080))};
    // I420 stores U before V and YV12 stores V before U. Interleaving the two planes in stored
    // order therefore gives NV12 in one case and NV21 in the other, with the same code.
    for (const auto& [type, planarCode] : {std::pair{Type::NV12, cv::COLOR_BGR2YUV_I420},
                                           std::pair{Type::NV21, cv::COLOR_BGR2YUV_YV12}}) {
        for (const cv::Mat& bgr : inputs) {
            SCOPED_TRACE(std::string(ImgFrame::typeToString(type)) + " " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows));
            cv::Mat planar;
            cv::cvtColor(bgr, planar, planarCode);
            const int w = bgr.cols, h = bgr.rows;
            // The copy supplies the luma rows; only the chroma rows after them are overwritten.
            cv::Mat expected = planar.clone();
            // The chroma planes are packed one after the other: for 34 × 6 each is 3 rows of 17
            // bytes, 51 in all, so the second does not start at a row of the matrix.
            const std::size_t quarter = static_cast<std::size_t>(w) * h / 4;
            const cv::Mat first(h / 2, w / 2, CV_8UC1, planar.ptr(h));
            const cv::Mat second(h / 2, w / 2, CV_8UC1, planar.ptr(h) + quarter);
            // A header over the chroma bytes of expected. It already has the size and type that
            // merge produces, so merge writes into that memory; with another shape it would
            // allocate its own and leave expected unchanged.
            cv::Mat interleaved(h / 2, w / 2, CV_8UC2, expected.ptr(h));
            cv::merge(std::vector<cv::Mat>{first, second}, interleaved);

            ImgFrame frame;
            frame.setCvFrame(bgr, type);
            // Must hold before the comparison below, which reads as many bytes from expected as
            // the frame has.
            ASSERT_EQ(frame.getData().size(), expected.total());
            EXPECT_TRUE(std::equal(frame.getData().begin(), frame.getData().end(), expected.data));
        }
    }
}

TEST(ImgFrameCv, SetCvFrameEdgeCases) {
    const cv::Mat bgr = smoothBgr(8, 4);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);

    // Grey into an interleaved colour type is refused and leaves the frame whole.
    ImgFrame frame;
    // Gives the frame a known content, against which it is checked after each refused call.
    frame.setCvFrame(bgr, Type::BGR888i);
    try {
        frame.setCvFrame(grey, Type::RGB888i);
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        // The condition and function name are part of what is expected, not only the exception
        // type.
        EXPECT_EQ(e.err, "mat.channels() == 3");
        EXPECT_EQ(e.func, "tavk::ImgFrame::setCvFrame");
    }
    EXPECT_EQ(frame.getType(), Type::BGR888i);
    EXPECT_EQ(maxDiff(frame.getCvFrame(), bgr), 0.0);

    // A failing OpenCV conversion (odd size for 4:2:0) also leaves the frame whole.
    EXPECT_THROW(frame.setCvFrame(smoothBgr(7, 5), Type::NV12), cv::Exception);
    EXPECT_EQ(frame.getType(), Type::BGR888i);
    // The width must still be 8 and not 7, so the size may not be stored before the conversion has
    // succeeded.
    EXPECT_EQ(frame.getWidth(), 8u);
    EXPECT_EQ(maxDiff(frame.getCvFrame(), bgr), 0.0);

    // 16-bit values are saturated, never rescaled.
    cv::Mat wide(2, 2, CV_16UC3, cv::Scalar(1000, 200, 65535));
    ImgFrame planar;
    planar.setCvFrame(wide, Type::RGB888p);
    // The 200 tells the two apart: scaling 16 bits down to 8 would turn it into about 1.
    EXPECT_EQ(planar.getCvFrame().at<cv::Vec3b>(1, 1), cv::Vec3b(255, 200, 255));

    // YUV422i keeps the bytes and the stride as they were.
    ImgFrame yuyv;
    // A value that does not fit the 16-byte rows set below, so one worked out from the image could
    // not be mistaken for it.
    yuyv.setStride(77);
    const cv::Mat packed = noise(4, 8, CV_8UC2);
    yuyv.setCvFrame(packed, Type::YUV422i);
    EXPECT_EQ(yuyv.getStride(), 77u);
    ASSERT_EQ(yuyv.getData().size(), packed.total() * 2);
    EXPECT_TRUE(std::equal(yuyv.getData().begin(), yuyv.getData().end(), packed.data));
}

TEST(ImgFrameCv, SetFrameDropsRowPadding) {
    const cv::Mat big = noise(4, 10, CV_8UC1);
    ImgFrame frame;
    // A crop of 3 columns and 2 rows whose rows lie 10 bytes apart in the parent; only its 6
    // pixels may be stored.
    frame.setFrame(big(cv::Rect(2, 1, 3, 2)));
    ASSERT_EQ(frame.getData().size(), 6u);
    // Byte 3 is the first pixel of the second row, which is row 2, column 2 of the parent. Copying
    // straight through the memory would give row 1, column 5.
    EXPECT_EQ(frame.getData()[3], big.at<std::uint8_t>(2, 2));
}

// ffmpeg's rawvideo decoder turns the same 4:2:0 buffers into BGR within a few levels.
TEST(ImgFrameCv, YuvConversionsAgreeWithFfmpeg) {
    // Asks the shell whether the command exists, so a machine without it skips the test instead of
    // failing.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    const int w = 256, h = 192;
    const cv::Mat bgr = smoothBgr(w, h);
    tavk::test::TempDir dir;
    for (const auto& [type, pixFmt] : {std::pair{Type::NV12, "nv12"}, std::pair{Type::YUV420p, "yuv420p"}}) {
        SCOPED_TRACE(pixFmt);
        ImgFrame frame;
        frame.setCvFrame(bgr, type);
        const auto in = dir.path / "in.yuv";
        const auto out = dir.path / "out.bgr";
        // The frame's bytes are written bare, without a header, so the command below has to state
        // the pixel format and the size.
        tavk::test::writeFile(in, tavk::test::Bytes(frame.getData().begin(), frame.getData().end()));
        // Both passes of the loop use the same file names, and -y lets the second overwrite the
        // output without asking. bgr24 has the byte order of CV_8UC3.
        const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(pixFmt) + " -s " +
                                    std::to_string(w) + "x" + std::to_string(h) + " -i " + in.string() +
                                    " -f rawvideo -pix_fmt bgr24 " + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto decoded = tavk::test::readFile(out);
        // 256 × 192 × 3 = 147456 bytes. Checked first because the matrix below takes the pointer
        // without knowing how much lies behind it.
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(w * h * 3));
        // Wraps the bytes without copying, so decoded must stay alive while reference is in use.
        const cv::Mat reference(h, w, CV_8UC3, decoded.data());
        EXPECT_LE(maxDiff(frame.getCvFrame(), reference), 3.0);
    }
}

}  // namespace
