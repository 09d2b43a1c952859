// Label masks of SegmentationMask and of the detection messages, checked against OpenCV.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "results/ResultsTestSupport.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SegmentationMask.hpp"

using namespace results_test;
using tavk::SegmentationMask;

namespace {

/// A 1920 × 1080 mask of a few labelled shapes on background.
cv::Mat sceneMask() {
    // 255 is the background, so the largest label a pixel can carry is 254; the last shape uses it
    // to test that limit. Label 7 is not drawn, which lets tests ask for a label that is absent.
    cv::Mat m(1080, 1920, CV_8UC1, cv::Scalar(255));
    cv::rectangle(m, {100, 100, 400, 300}, cv::Scalar(0), cv::FILLED);
    cv::circle(m, {1200, 600}, 250, cv::Scalar(1), cv::FILLED);
    cv::ellipse(m, {800, 800}, {300, 120}, 30, 0, 360, cv::Scalar(2), cv::FILLED);
    // Covers columns 1700 to 1919 over the full height, so this label touches three borders of the
    // image.
    cv::rectangle(m, {1700, 0, 220, 1080}, cv::Scalar(254), cv::FILLED);
    return m;
}

// total() counts elements and not bytes, so this fits one-byte masks only, and the matrix must be
// continuous.
std::vector<std::uint8_t> bytesOf(const cv::Mat& m) {
    return {m.data, m.data + m.total()};
}

/// A GRAY8 frame of width 3, height 2 and stride 4: rows {1,2,3} and {4,5,6}, padding byte 99.
tavk::ImgFrame paddedFrame() {
    tavk::ImgFrame frame;
    frame.setType(tavk::ImgFrame::Type::GRAY8);
    frame.setSize(3, 2);
    frame.setStride(4);
    // The data is 2 rows of stride 4, so 8 bytes for 6 pixels. The value 99 occurs nowhere else,
    // so padding that slips into a mask shows up at once.
    frame.Buffer::setData(std::vector<std::uint8_t>{1, 2, 3, 99, 4, 5, 6, 99});
    // The sequence number and the transformation are set so that tests can see whether they travel
    // with the pixels.
    frame.setSequenceNum(17);
    frame.setTransformation(tavk::ImgTransformation(3, 2));
    return frame;
}

}  // namespace

// Masks whose labels sit where a scan that takes the bytes a word at a time could miss one: a
// run of one label straight after a run of another, a label in one byte of a word, in the tail
// past the last whole word, and masks shorter than a word.
TEST(SegmentationMask, UniqueIndicesFindEveryLabelWhereverItSits) {
    // Builds a byte row from (length, label) pairs: {{7, 1}, {1, 2}, {8, 1}} gives seven 1s, a
    // single 2 at index 7 and eight more 1s, which hides the 2 in the last byte of the first
    // 8-byte word.
    const auto runs = [](std::initializer_list<std::pair<int, std::uint8_t>> parts) {
        std::vector<std::uint8_t> bytes;
        for (const auto& [length, label] : parts) bytes.insert(bytes.end(), static_cast<std::size_t>(length), label);
        return bytes;
    };
    const std::vector<std::vector<std::uint8_t>> masks = {
        runs({{8, 3}, {8, 5}}),
        runs({{16, 7}, {8, 7}, {8, 9}, {8, 7}}),
        runs({{8, 255}, {8, 255}, {8, 4}}),
        runs({{7, 1}, {1, 2}, {8, 1}}),
        runs({{3, 6}, {1, 8}, {4, 6}, {8, 6}}),
        runs({{16, 0}, {3, 11}}),
        runs({{24, 12}, {1, 13}}),
        runs({{5, 14}}),
        runs({{1, 15}}),
        runs({{64, 255}}),
    };
    // The labels below the background that a plain search finds, in order.
    const auto present = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> labels;
        // Stopping before 255 leaves the background out, and counting upwards gives the ascending
        // order that getUniqueIndices has to return.
        for (int v = 0; v < 255; ++v)
            if (std::find(bytes.begin(), bytes.end(), v) != bytes.end()) labels.push_back(static_cast<std::uint8_t>(v));
        return labels;
    };
    for (const auto& bytes : masks) {
        // Each row is used as a mask of height 1, so its length in bytes is the width and no other
        // size rule comes into play.
        EXPECT_EQ(SegmentationMask(bytes, static_cast<std::uint32_t>(bytes.size()), 1).getUniqueIndices(), present(bytes))
            << ::testing::PrintToString(bytes);
    }
    std::vector<std::uint8_t> noise(1 << 16);
    // The matrix is a view of the vector's memory, so randu fills the vector itself. Its upper
    // bound is exclusive: the bytes run from 0 to 255.
    cv::Mat noiseView(1, static_cast<int>(noise.size()), CV_8UC1, noise.data());
    cv::randu(noiseView, 0, 256);
    EXPECT_EQ(SegmentationMask(noise, static_cast<std::uint32_t>(noise.size()), 1).getUniqueIndices(), present(noise));
}

TEST(SegmentationMask, SmallMaskOperations) {
    SegmentationMask mask({0, 0, 255, 1, 1, 255}, 3, 2);
    EXPECT_TRUE(mask.hasValidMask());
    EXPECT_EQ(mask.getUniqueIndices(), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(mask.getArea(1), 2u);
    // A label without pixels gives no value, not an area of 0, so callers have to test the
    // optional.
    EXPECT_FALSE(mask.getArea(7).has_value());
    const auto c = mask.getCentroid(0);
    ASSERT_TRUE(c.has_value());
    // Label 0 sits at x = 0 and x = 1 of row 0. The mean index 0.5 is divided by the width 3, and
    // y is 0 because pixel indices are used, not pixel centres.
    EXPECT_NEAR(c->x, 0.5f / 3, 1e-6);
    EXPECT_EQ(c->y, 0.0f);
    EXPECT_TRUE(c->normalized && c->hasNormalized);
    EXPECT_EQ(mask.getMaskByIndex(1), (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0}));
    // The two forms differ in their marks: the byte vector uses 1 for a hit, the OpenCV mask 255.
    const auto byIndex = mask.getCvMaskByIndex(1);
    EXPECT_EQ(byIndex.at<std::uint8_t>(1, 0), 255);
    EXPECT_EQ(byIndex.at<std::uint8_t>(1, 1), 255);
    EXPECT_EQ(byIndex.at<std::uint8_t>(0, 0), 0);

    mask.setLabels({"person", "car"});
    // A label's position in the list is its mask value, so "car" means 1. An unknown name gives an
    // empty vector and does not throw.
    EXPECT_EQ(mask.getMaskByLabel("car"), mask.getMaskByIndex(1));
    EXPECT_TRUE(mask.getMaskByLabel("tree").empty());
}

TEST(SegmentationMask, SizeChecks) {
    EXPECT_EQ(errorOf([] {
                  SegmentationMask({1, 2, 3, 4, 5}, 2, 3);
              }),
              "SegmentationMask: data size does not match width*height");
    SegmentationMask mask({0, 0, 255, 1, 1, 255}, 3, 2);
    // setSize changes only the stated size and leaves the 6 bytes alone. The mismatch shows when
    // the mask is checked or read, where 4 x 4 asks for 16.
    mask.setSize(4, 4);
    EXPECT_FALSE(mask.hasValidMask());
    EXPECT_EQ(errorOf([&] { mask.getCvMask(); }),
              "Segmentation mask data size does not match the expected size, required 16, actual 6.");
    // A width × height that overflows 64 bits never matches.
    EXPECT_THROW(mask.setMask(std::vector<std::uint8_t>{}, 1ull << 32, 1ull << 32), std::runtime_error);

    // A mask that was never filled answers each of these queries with an empty result; none of
    // them throws.
    const SegmentationMask empty;
    EXPECT_TRUE(empty.getCvMask().empty());
    EXPECT_TRUE(empty.getContour(0).empty());
    EXPECT_FALSE(empty.getCentroid(0).has_value());
    EXPECT_FALSE(empty.getArea(0).has_value());
}

// Lengths on both sides of the vector widths, so the last bytes run through the scalar tail.
TEST(SegmentationMask, MaskByIndexMarksEachByteAtAnyLength) {
    for (const std::size_t width : {1u, 15u, 16u, 17u, 31u, 33u, 63u, 65u, 1921u}) {
        std::vector<std::uint8_t> bytes(width * 3);
        // The i / 5 term shifts the pattern every five bytes, so hits do not fall on the same
        // places in each vector-wide block.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % 4);
        // The last byte is forced to be a hit, so a loop that stops short of the end fails at
        // every width.
        bytes.back() = 2;
        const SegmentationMask mask(bytes, width, 3);
        const auto hits = mask.getMaskByIndex(2);
        ASSERT_EQ(hits.size(), bytes.size()) << width;
        std::vector<std::uint8_t> expected(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) expected[i] = bytes[i] == 2 ? 1 : 0;
        EXPECT_EQ(hits, expected) << width;
    }
    EXPECT_TRUE(SegmentationMask().getMaskByIndex(0).empty());
}

TEST(SegmentationMask, CentroidStaysInsideAShortPayload) {
    SegmentationMask mask({3, 3, 3, 3}, 2, 2);
    mask.setSize(2, 1000);  // claims far more rows than the payload holds
    const auto c = mask.getCentroid(3);
    ASSERT_TRUE(c.has_value());
    // The four real bytes form rows 0 and 1, whose mean is 0.5. The result is still divided by the
    // stated height of 1000, so the test multiplies by 1000 to get the row back.
    EXPECT_NEAR(c->y * 1000, 0.5f, 1e-4);
}

TEST(SegmentationMask, BoundingBoxesOfALabel) {
    cv::Mat m(8, 10, CV_8UC1, cv::Scalar(255));
    m.at<std::uint8_t>(5, 2) = 3;                                       // one-pixel blob
    cv::rectangle(m, cv::Rect(4, 1, 4, 2), cv::Scalar(1), cv::FILLED);  // x 4..7, y 1..2
    SegmentationMask mask;
    mask.setCvMask(m);

    // An absent label gives an empty list in both modes, upright and minimum-area.
    EXPECT_TRUE(mask.getBoundingBoxes(7, false).empty());
    EXPECT_TRUE(mask.getBoundingBoxes(7, true).empty());

    const auto pixel = mask.getBoundingBoxes(3, false);
    ASSERT_EQ(pixel.size(), 1u);
    // An upright box covers whole pixels: the pixel at x = 2 spans 2 to 3, so its centre is 2.5
    // and its width 1. This differs from getCentroid, which averages pixel indices.
    EXPECT_FLOAT_EQ(pixel[0].center.x, 2.5f / 10);
    EXPECT_FLOAT_EQ(pixel[0].center.y, 5.5f / 8);
    EXPECT_FLOAT_EQ(pixel[0].size.width, 1.0f / 10);
    EXPECT_FLOAT_EQ(pixel[0].size.height, 1.0f / 8);
    EXPECT_EQ(pixel[0].angle, 0.0f);
    EXPECT_TRUE(pixel[0].center.normalized && pixel[0].center.hasNormalized);
    EXPECT_TRUE(pixel[0].size.normalized && pixel[0].size.hasNormalized);

    const auto upright = mask.getBoundingBoxes(1, false);
    ASSERT_EQ(upright.size(), 1u);
    // Columns 4 to 7 span 4 to 8, so the centre is 6 / 10 and the width 4 / 10. Rows 1 and 2 span
    // 1 to 3, giving 2 / 8 for both centre and height.
    EXPECT_FLOAT_EQ(upright[0].center.x, 0.6f);
    EXPECT_FLOAT_EQ(upright[0].center.y, 0.25f);
    EXPECT_FLOAT_EQ(upright[0].size.width, 0.4f);
    EXPECT_FLOAT_EQ(upright[0].size.height, 0.25f);

    // The minimum-area rectangle spans the contour's pixel centres: 3 x 1 pixels around (5.5, 1.5).
    const auto turned = mask.getBoundingBoxes(1, true);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_NEAR(turned[0].center.x, 5.5f / 10, 1e-5);
    EXPECT_NEAR(turned[0].center.y, 1.5f / 8, 1e-5);
    // The test looks at the area only, because a minimum-area rectangle may come back with width
    // and height exchanged and the angle turned by 90 degrees.
    EXPECT_NEAR(turned[0].size.width * 10 * turned[0].size.height * 8, 3.0f, 1e-4);
    EXPECT_TRUE(turned[0].center.normalized && turned[0].size.normalized);
}

TEST(SegmentationMask, CvMaskInAndOut) {
    cv::Mat big(4, 8, CV_8UC1, cv::Scalar(9));
    // The view's rows are 8 bytes apart but only 3 wide, so setCvMask has to take the pixels row
    // by row to get 6 tightly packed bytes.
    const cv::Mat roi = big(cv::Rect(1, 1, 3, 2));  // not continuous
    SegmentationMask mask;
    mask.setCvMask(roi);
    EXPECT_EQ(mask.getWidth(), 3u);
    EXPECT_EQ(mask.getHeight(), 2u);
    EXPECT_EQ(mask.getMaskData(), std::vector<std::uint8_t>(6, 9));
    EXPECT_EQ(errorOf([&] { mask.setCvMask(cv::Mat(2, 2, CV_32FC1)); }),
              "SetCvSegmentationMask: Mask must be of INT8 type, got opencv type CV_32FC1.");
    // Also shows that the refused float matrix left the earlier mask in place.
    EXPECT_EQ(cv::countNonZero(mask.getCvMask() != 9), 0);
}

TEST(SegmentationMask, FullHdMaskAgreesWithOpenCv) {
    const auto scene = sceneMask();
    SegmentationMask mask(bytesOf(scene), 1920, 1080);
    for (const std::uint8_t label : {0, 1, 2, 254, 7}) {
        cv::Mat expected;
        cv::compare(scene, cv::Scalar(label), expected, cv::CMP_EQ);
        const auto count = cv::countNonZero(expected);
        EXPECT_EQ(cv::countNonZero(mask.getCvMaskByIndex(label) != expected), 0) << int(label);
        const auto binary = mask.getMaskByIndex(label);
        // The mask of 0 and 1 is scaled by 255 to match OpenCV's compare output. The const_cast is
        // needed because the matrix constructor takes a non-const pointer; the bytes are only
        // read.
        EXPECT_EQ(
            cv::countNonZero(cv::Mat(1080, 1920, CV_8UC1, const_cast<std::uint8_t*>(binary.data())) * 255 != expected),
            0);
        // Reached by label 7: the masks above are still compared and must be all zero, but there
        // is no area, and a centroid would mean dividing by zero.
        if (count == 0) {
            EXPECT_FALSE(mask.getArea(label).has_value());
            continue;
        }
        EXPECT_EQ(mask.getArea(label), static_cast<std::uint32_t>(count)) << int(label);
        // The true argument makes every non-zero pixel count as 1, so m00 is the pixel count and
        // m10 / m00 the mean x index, the same measure getCentroid uses before it normalizes.
        const auto moments = cv::moments(expected, true);
        const auto centroid = mask.getCentroid(label);
        ASSERT_TRUE(centroid.has_value());
        EXPECT_NEAR(centroid->x * 1920, moments.m10 / moments.m00, 1e-2) << int(label);
        EXPECT_NEAR(centroid->y * 1080, moments.m01 / moments.m00, 1e-2) << int(label);
    }
    EXPECT_EQ(mask.getUniqueIndices(), (std::vector<std::uint8_t>{0, 1, 2, 254}));

    // The rectangle's contour is its four corners.
    const auto contours = mask.getContour(0);
    ASSERT_EQ(contours.size(), 1u);
    ASSERT_EQ(contours[0].size(), 4u);
    EXPECT_EQ(contours[0][0].x, 100.0f);
    EXPECT_EQ(contours[0][0].y, 100.0f);
    // Contour points are in pixels, unlike centroids and boxes, and the flags say so explicitly.
    EXPECT_FALSE(contours[0][0].normalized);
    EXPECT_TRUE(contours[0][0].hasNormalized);
}

TEST(SegmentationMask, CentroidOfA4kSingleLabelMask) {
    // 3840 × 2160 pixels of one label: the x sum alone is about 1.6e10, past 32 bits.
    const std::vector<std::uint8_t> bytes(3840u * 2160u, 5);
    const SegmentationMask mask(bytes, 3840, 2160);
    const auto c = mask.getCentroid(5);
    ASSERT_TRUE(c.has_value());
    // The mean of the indices 0 to 3839 is 1919.5, and of 0 to 2159 it is 1079.5.
    EXPECT_NEAR(c->x, 1919.5f / 3840, 1e-6);
    EXPECT_NEAR(c->y, 1079.5f / 2160, 1e-6);
    EXPECT_EQ(mask.getArea(5), 3840u * 2160u);
}

TEST(SegmentationMask, PrepareMaskAndSpanForms) {
    SegmentationMask mask;
    // The span points at the mask's own bytes, so writing through it changes the mask with no
    // further call. On a new mask the bytes start at zero. Later calls that replace the payload
    // would leave the span dangling.
    auto span = mask.prepareMask(2, 2);
    ASSERT_EQ(span.size(), 4u);
    span[3] = 7;
    EXPECT_EQ(mask.getMaskData(), (std::vector<std::uint8_t>{0, 0, 0, 7}));
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6};
    mask.setMask(std::span<const std::uint8_t>(bytes), 3, 2);
    EXPECT_EQ(mask.getMaskData(), bytes);
    EXPECT_TRUE(mask.hasValidMask());

    // A payload that cannot grow (here a shared-memory payload) is replaced, never overrun.
    mask.data = std::make_shared<tavk::SharedMemory>(-1);
    mask.setMask(std::span<const std::uint8_t>(bytes), 3, 2);
    EXPECT_EQ(mask.getMaskData(), bytes);
}

TEST(DetectionMask, ByIndexAndByClass) {
    tavk::ImgDetections message;
    message.detections.resize(2);
    message.detections[0].label = 7;
    message.detections[1].label = 7;
    // A mask value is the index of the detection that owns the pixel, and 255 is background. The
    // rows are {0, 0, 255, 1} and {1, 1, 255, 255}.
    message.setSegmentationMask({0, 0, 255, 1, 1, 1, 255, 255}, 4, 2);
    const auto byClass = message.getCvSegmentationMaskByClass(7);
    ASSERT_TRUE(byClass.has_value());
    // Both detections have label 7, so the two pixels of detection 0 and the three of detection 1
    // are all marked, with 0. The mask by index works the other way round: there 255 marks a hit
    // and 0 the rest.
    EXPECT_EQ(cv::countNonZero(*byClass == 0), 5);
    EXPECT_EQ(byClass->at<std::uint8_t>(0, 2), 255);
    const auto byIndex = message.getCvSegmentationMaskByIndex(1);
    EXPECT_EQ(cv::countNonZero(*byIndex), 3);
    EXPECT_EQ(byIndex->at<std::uint8_t>(1, 0), 255);
    EXPECT_EQ(message.getMaskData()->size(), 8u);
    EXPECT_EQ(cv::countNonZero(*message.getCvSegmentationMaskByClass(3) == 0), 0);
}

TEST(DetectionMask, MoreDetectionsThanMaskValuesMarkNoBackground) {
    tavk::ImgDetections message;
    // A mask byte can name detections 0 to 254 only. If index 255 were used as a mask value, the
    // background pixels would be counted as class 1.
    message.detections.resize(300);  // detections 255 and on cannot own pixels
    for (auto& d : message.detections) d.label = 1;
    message.setSegmentationMask({0, 254, 255, 255}, 2, 2);
    const auto byClass = message.getCvSegmentationMaskByClass(1);
    EXPECT_EQ(byClass->at<std::uint8_t>(0, 0), 0);
    EXPECT_EQ(byClass->at<std::uint8_t>(0, 1), 0);
    // The pixel of detection 254, the last one that can own any, is marked above, while this
    // background pixel keeps 255.
    EXPECT_EQ(byClass->at<std::uint8_t>(1, 0), 255);
}

TEST(DetectionMask, MetadataAndSizeFailures) {
    tavk::ImgDetections message;
    EXPECT_FALSE(message.getCvSegmentationMask().has_value());  // empty payload: no size check
    message.segmentationMaskWidth = 0;
    EXPECT_FALSE(message.getMaskData().has_value());
    // With bytes present, the width of 0 set above is now an error; with an empty payload it only
    // gave an empty result.
    message.setData(std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(errorOf([&] { message.getCvSegmentationMask(); }),
              "Segmentation mask metadata not valid (width or height <= 0).");
    message.segmentationMaskWidth = 3;
    message.segmentationMaskHeight = 1;
    EXPECT_EQ(errorOf([&] { message.getCvSegmentationMask(); }),
              "Segmentation mask data size does not match the expected size, required 3, actual 2.");
    EXPECT_EQ(errorOf([&] {
                  message.setSegmentationMask({1, 2, 3}, 2, 2);
              }),
              "SegmentationMask: data size does not match width*height");
    EXPECT_EQ(message.getSegmentationMaskWidth(), 3u);  // a refused setter changes nothing

    cv::Mat m(3, 5, CV_8UC1, cv::Scalar(4));
    message.setCvSegmentationMask(m);
    // OpenCV's constructor takes rows first, so the matrix of 3 x 5 has width 5 and height 3.
    // Unequal sides catch an exchange of the two.
    EXPECT_EQ(message.getSegmentationMaskWidth(), 5u);
    EXPECT_EQ(message.getSegmentationMaskHeight(), 3u);
    EXPECT_EQ(cv::countNonZero(*message.getCvSegmentationMask() != m), 0);
}

TEST(SegmentationMask, FramesInAndOut) {
    SegmentationMask mask;
    // The rows are copied without their padding byte, and the frame's sequence number and
    // transformation come along.
    mask.setMask(paddedFrame());
    EXPECT_EQ(mask.getMaskData(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(mask.getWidth(), 3u);
    EXPECT_EQ(mask.getHeight(), 2u);
    EXPECT_EQ(mask.getSequenceNum(), 17);
    ASSERT_TRUE(mask.getTransformation().has_value());
    EXPECT_EQ(mask.getTransformation()->getSize(), (std::pair<std::uint64_t, std::uint64_t>{3, 2}));

    const auto frame = mask.getFrame();
    EXPECT_EQ(frame.getType(), tavk::ImgFrame::Type::GRAY8);
    EXPECT_EQ(frame.getWidth(), 3u);
    EXPECT_EQ(frame.getSequenceNum(), 17);
    const auto data = frame.getData();
    // The frame that comes back is tightly packed: 6 bytes, not the 8 of the padded input.
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(SegmentationMask().getFrame().getData().empty());

    auto wrongType = paddedFrame();
    wrongType.setType(tavk::ImgFrame::Type::RGB888i);
    EXPECT_EQ(errorOf([&] { mask.setMask(wrongType); }), "SegmentationMask: ImgFrame type must be GRAY8");
    auto tooShort = paddedFrame();
    // Without padding, 6 bytes would do for 3 x 2 pixels, but the frame still states a stride of
    // 4, so the second row would end past the data.
    tooShort.Buffer::setData(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(errorOf([&] { mask.setMask(tooShort); }),
              "SegmentationMask: ImgFrame data size does not match width/height/stride");
    EXPECT_EQ(mask.getMaskData().size(), 6u);  // unchanged by the refused frames
}

TEST(DetectionMask, PaddedFrameLosesItsPadding) {
    // The padding bytes must not end up in the mask: the stored bytes are width × height.
    tavk::ImgDetections message;
    message.setSegmentationMask(paddedFrame());
    EXPECT_EQ(message.getSegmentationMaskWidth(), 3u);
    EXPECT_EQ(message.getSegmentationMaskHeight(), 2u);
    EXPECT_EQ(message.getMaskData(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    const auto cvMask = message.getCvSegmentationMask();
    ASSERT_TRUE(cvMask.has_value());
    // The first pixel of the second row is the telling one: with the padding left in, index 3
    // would hold 99.
    EXPECT_EQ(cvMask->at<std::uint8_t>(1, 0), 4);

    // The frame built from the mask carries the message's current sequence number, so 9 is
    // expected and not the 17 of the source frame.
    message.setSequenceNum(9);
    const auto frame = message.getSegmentationMask();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->getHeight(), 2u);
    EXPECT_EQ(frame->getSequenceNum(), 9);
    EXPECT_FALSE(tavk::ImgDetections().getSegmentationMask().has_value());
}
