/*
 * Checks detection building, box suppression and mask helpers in two ways: small worked examples
 * fix values and exact error texts, and random inputs are compared with OpenCV's NMSBoxes and
 * nearest-neighbour resize. The helpers are called as static functions on data built inside each
 * test, so the tests share no state and need no order. The random generators have constant seeds,
 * so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "support/ErrorText.hpp"
#include "tavk/beta/utilities/DetectionUtils.hpp"
#include "tavk/beta/utilities/MaskUtils.hpp"

namespace tavk::beta::utilities {
namespace {

using Box = std::array<double, 4>;

using test::errorOf;

TEST(DetectionMessage, BuildsDetectionsFromNormalisedBoxes) {
    auto message = DetectionUtils::createDetectionMessage({{0.5f, 0.5f, 0.2f, 0.4f}, {0.5f, 0.5f, 0.2f, 0.4f}},
                                                          {0.9f, 0.4f}, {0.0f, 90.0f}, {3, 4}, {"cat", "dog"},
                                                          {}, {}, {}, 0, 0);
    ASSERT_EQ(message->detections.size(), 2u);
    // Boxes come in as centre x, centre y, width, height. Here 0.5 ± 0.1 gives 0.4 to 0.6 in x,
    // and 0.5 ± 0.2 gives 0.3 to 0.7 in y.
    const auto& first = message->detections[0];
    EXPECT_NEAR(first.xmin, 0.4f, 1e-6);
    EXPECT_NEAR(first.ymin, 0.3f, 1e-6);
    EXPECT_NEAR(first.xmax, 0.6f, 1e-6);
    EXPECT_NEAR(first.ymax, 0.7f, 1e-6);
    ASSERT_TRUE(first.boundingBox.has_value());
    EXPECT_TRUE(first.boundingBox->isNormalized());
    EXPECT_EQ(first.label, 3u);
    EXPECT_EQ(first.labelName, "cat");
    EXPECT_FLOAT_EQ(first.confidence, 0.9f);
    const auto& turned = message->detections[1];  // a quarter turn swaps the extents
    EXPECT_NEAR(turned.xmin, 0.3f, 1e-6);
    EXPECT_NEAR(turned.ymin, 0.4f, 1e-6);
    EXPECT_NEAR(turned.xmax, 0.7f, 1e-6);
    EXPECT_NEAR(turned.ymax, 0.6f, 1e-6);
    // The min and max fields are the upright bounds of the turned box, while boundingBox keeps the
    // angle itself.
    EXPECT_FLOAT_EQ(turned.boundingBox->angle, 90.0f);

    // Names without labels are only counted.
    auto unnamed = DetectionUtils::createDetectionMessage({{0.5f, 0.5f, 0.2f, 0.2f}}, {0.5f}, {}, {}, {"x"}, {}, {},
                                                          {}, 0, 0);
    EXPECT_EQ(unnamed->detections[0].label, 0u);
    EXPECT_EQ(unnamed->detections[0].labelName, "");

    // Keypoints and edges go to every detection.
    std::vector<Keypoint> points(2);
    // The single edge joins keypoints 0 and 1, which is why the list holds two points; the next
    // call gives the box an empty keypoint list, so the same edge points at nothing and is
    // refused.
    auto posed = DetectionUtils::createDetectionMessage({{0.5f, 0.5f, 0.2f, 0.2f}}, {0.5f}, {}, {}, {}, {points},
                                                        {{0, 1}}, {}, 0, 0);
    EXPECT_EQ(posed->detections[0].getEdges().size(), 1u);
    EXPECT_THROW(DetectionUtils::createDetectionMessage({{0.5f, 0.5f, 0.2f, 0.2f}}, {0.5f}, {}, {}, {}, {{}}, {{0, 1}},
                                                        {}, 0, 0),
                 std::invalid_argument);

    // No boxes: nothing else is looked at, but a mask is still checked and attached.
    auto empty = DetectionUtils::createDetectionMessage({}, {1, 2}, {999}, {}, {}, {}, {}, {255, 255}, 2, 1);
    // Two scores and an angle of 999 would each be an error beside a real box, yet with no boxes
    // they pass.
    EXPECT_TRUE(empty->detections.empty());
    EXPECT_EQ(empty->getSegmentationMaskWidth(), 2u);
    // Three bytes cannot fill a 2 by 1 mask, and this is reported even though there are no
    // detections.
    EXPECT_EQ(errorOf([] { DetectionUtils::createDetectionMessage({}, {}, {}, {}, {}, {}, {}, {1, 2, 3}, 2, 1); }),
              "SegmentationMask: data size does not match width*height");
}

TEST(DetectionMessage, RefusesInconsistentLists) {
    const std::vector<std::array<float, 4>> boxes(2, {0.5f, 0.5f, 0.1f, 0.1f});
    const std::vector<float> scores{0.1f, 0.2f};
    // NaN compares false with both limits, so a check written as "below -360 or above 360" would
    // let it through. The sixth case guards against that.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> scores, angles;
        std::vector<std::uint32_t> labels;
        std::vector<std::string> names;
        std::vector<std::vector<Keypoint>> keypoints;
        std::string text;
    };
    // The fifth case breaks two rules at once, an angle of 360.5 and one keypoint list for two
    // boxes. Expecting the angle text fixes the order of the checks: angles before keypoints.
    const std::vector<Case> cases = {
        {{0.1f}, {}, {}, {}, {}, "Scores should have same length as bboxes, got 1 scores and 2 bounding boxes."},
        {scores, {}, {1}, {}, {}, "Labels should have same length as bboxes, got 1 labels and 2 bounding boxes."},
        {scores, {}, {}, {"a"}, {}, "Label names should have same length as bboxes, got 1 label names and 2 bounding boxes."},
        {scores, {1.0f}, {}, {}, {}, "Angles should have same length as bboxes, got 1 angles and 2 bounding boxes."},
        {scores, {0.0f, 360.5f}, {}, {}, {{}}, "Angles should be between -360 and 360, got 360.5."},
        {scores, {nan, 0.0f}, {}, {}, {}, "Angles should be between -360 and 360, got nan."},
        {scores, {}, {}, {}, {{}}, "Keypoints should have same length as bboxes, got 1 keypoints and 2 bounding boxes."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      DetectionUtils::createDetectionMessage(boxes, c.scores, c.angles, c.labels, c.names, c.keypoints,
                                                             {}, {}, 0, 0);
                  }),
                  c.text);
    }
    // Both ends of the angle range are allowed.
    EXPECT_NO_THROW(
        DetectionUtils::createDetectionMessage(boxes, scores, {360.0f, -360.0f}, {}, {}, {}, {}, {}, 0, 0));
}

TEST(BoxSuppression, ExamplesAndErrors) {
    // These boxes are corner x, corner y, width, height, unlike the centred ones of the detection
    // message. Boxes 0 and 1 share 81 of 119 units of area, about 0.68, so a limit of 0.9 keeps
    // both. Box 3 is a twin of box 0 but already falls out on its score of 0.3.
    const std::vector<Box> boxes{{0, 0, 10, 10}, {1, 1, 10, 10}, {50, 50, 5, 5}, {0, 0, 10, 10}};
    // A score equal to the threshold is dropped; equal scores keep input order.
    EXPECT_EQ(DetectionUtils::nmsBoxes(boxes, {0.5f, 0.5f, 0.5f, 0.3f}, 0.3f, 0.9f, 0), (std::vector<std::int32_t>{0, 1, 2}));
    // A negative top-k means no limit, just like 0.
    EXPECT_EQ(DetectionUtils::nmsBoxes(boxes, {0.5f, 0.5f, 0.5f, 0.3f}, 0.3f, 0.9f, -1), (std::vector<std::int32_t>{0, 1, 2}));
    // With a limit of 2 only the two best candidates are considered; among the three equal scores
    // those are the earliest, 0 and 1.
    EXPECT_EQ(DetectionUtils::nmsBoxes(boxes, {0.5f, 0.5f, 0.5f, 0.3f}, 0.3f, 0.9f, 2), (std::vector<std::int32_t>{0, 1}));
    // Zero-size twins overlap fully.
    EXPECT_EQ(DetectionUtils::nmsBoxes({{3, 3, 0, 0}, {3, 3, 0, 0}}, {0.9f, 0.8f}, 0.0f, 0.99f, 0),
              (std::vector<std::int32_t>{0}));
    EXPECT_EQ(errorOf([] { DetectionUtils::nmsBoxes({{0, 0, 1, 1}}, {}, 0.0f, 0.5f, 0); }),
              "NMS boxes and scores must have the same length, got 1 boxes and 0 scores.");
    EXPECT_EQ(errorOf([] { DetectionUtils::nmsBoxes({}, {}, -0.1f, 0.5f, 0); }), "NMS score threshold must be non-negative.");
    // The limits are checked even when there are no boxes, and NaN has to fail like a negative
    // number although "NaN < 0" is false.
    EXPECT_EQ(errorOf([] { DetectionUtils::nmsBoxes({}, {}, 0.1f, std::nanf(""), 0); }), "NMS threshold must be non-negative.");
    EXPECT_EQ(errorOf([] { DetectionUtils::nmsBoxes({}, {}, 0.1f, 0.5f, 0, 0.0f); }), "NMS eta must be positive.");
}

TEST(BoxSuppression, AgreesWithOpenCv) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const int n = static_cast<int>(random() % 60);
        std::vector<Box> boxes;
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        for (int i = 0; i < n; ++i) {
            // Small whole-number positions and sizes make overlaps frequent and let the same
            // ratios turn up again and again.
            Box box{static_cast<double>(random() % 40), static_cast<double>(random() % 40),
                    static_cast<double>(random() % 25), static_cast<double>(random() % 25)};
            if (i > 0 && random() % 6 == 0) box = boxes[random() % boxes.size()];  // twins, some of zero size
            // A zero width gives a box without area, which brings the undefined ratio 0/0 into
            // play when two such boxes meet.
            if (random() % 10 == 0) box[2] = 0;
            boxes.push_back(box);
            rects.emplace_back(box[0], box[1], box[2], box[3]);
            scores.push_back(static_cast<float>(random() % 8) / 8.0f);  // many ties
        }
        // Scores and this threshold are both multiples of 1/8, which floats hold exactly, so a
        // score often equals the threshold and the strict comparison is put to the test.
        const float scoreThreshold = static_cast<float>(random() % 4) / 8.0f;
        const float nmsThreshold = static_cast<float>(random() % 11) / 10.0f;
        // The periods 3 and 4 have no common factor, so every twelfth round combines a shrinking
        // threshold with a drawn top-k, which may itself be 0 for no limit.
        const float eta = round % 3 == 0 ? 0.5f : 1.0f;
        const int topK = round % 4 == 0 ? static_cast<int>(random() % 10) : 0;
        std::vector<int> expected;
        cv::dnn::NMSBoxes(rects, scores, scoreThreshold, nmsThreshold, expected, eta, topK);
        // Mind the argument order: top-k comes before eta here, but after it in OpenCV's call
        // above.
        const auto kept = DetectionUtils::nmsBoxes(boxes, scores, scoreThreshold, nmsThreshold, topK, eta);
        // The lists are compared element by element, so the order of the kept boxes has to agree
        // as well as the choice.
        ASSERT_EQ(std::vector<int>(kept.begin(), kept.end()), expected) << "round " << round;
    }
}

TEST(BoxSuppression, EtaLowersTheThresholdOnlyWhileAboveHalf) {
    // Overlaps with box 0: box 1 0.5, box 2 0.4. With eta 0.5 the threshold drops from 0.7 to
    // 0.35 after the first keep, so both are suppressed; without eta box 1 survives (and
    // suppresses box 2, which overlaps it by 0.8).
    const std::vector<Box> boxes{{0, 0, 10, 10}, {0, 0, 10, 5}, {0, 0, 10, 4}};
    // The scores fall with the index, so the boxes are visited in the order 0, 1, 2.
    const std::vector<float> scores{0.9f, 0.8f, 0.7f};
    EXPECT_EQ(DetectionUtils::nmsBoxes(boxes, scores, 0.0f, 0.7f, 0, 0.5f), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(DetectionUtils::nmsBoxes(boxes, scores, 0.0f, 0.7f, 0, 1.0f), (std::vector<std::int32_t>{0, 1}));
}

TEST(DetectionMessage, TransformationAndBounds) {
    auto message = DetectionUtils::createDetectionMessage({{0.5f, 0.5f, 0.2f, 0.4f}}, {0.9f}, {90.0f}, {}, {}, {}, {},
                                                          {}, 0, 0);
    // The bounds are rewritten in place, so this step works on a copy and leaves the original for
    // the sized case below.
    auto unsized = *message;
    // A 0 by 0 image gives no pixel scale to turn the box in. The transformation is still
    // attached, but the bounds stay as they were.
    DetectionUtils::setTransformationAndBounds(unsized, ImgTransformation(0, 0));
    EXPECT_TRUE(unsized.transformation.has_value());
    EXPECT_FLOAT_EQ(unsized.detections[0].xmin, message->detections[0].xmin);
    // On a 200 × 100 image the quarter-turned 40 × 40 pixel box spans 0.4..0.6 and 0.3..0.7.
    DetectionUtils::setTransformationAndBounds(*message, ImgTransformation(200, 100));
    // The box is 0.2 * 200 = 40 pixels wide and 0.4 * 100 = 40 high, and a square is unchanged by
    // a quarter turn. Its half side of 20 pixels is 0.1 of the width and 0.2 of the height. Turned
    // in normalised units instead, the same box would span 0.3 to 0.7 in x.
    EXPECT_NEAR(message->detections[0].xmin, 0.4f, 1e-5);
    EXPECT_NEAR(message->detections[0].ymin, 0.3f, 1e-5);
    EXPECT_NEAR(message->detections[0].xmax, 0.6f, 1e-5);
    EXPECT_NEAR(message->detections[0].ymax, 0.7f, 1e-5);
}

TEST(MaskHelpers, NearestResizeMatchesOpenCv) {
    EXPECT_EQ(MaskUtils::resizeNearest(std::vector<std::uint8_t>{1, 2, 3, 4}, 2, 2, 4, 4),
              (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // An empty target is a valid request with an empty result, whereas an empty source is an
    // error, as checked at the end of this test.
    EXPECT_TRUE(MaskUtils::resizeNearest(std::vector<std::uint8_t>{1, 2, 3, 4}, 2, 2, 0, 0).empty());
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        // Sources of 1 to 40 and targets of 1 to 90 per side, drawn separately, cover shrinking,
        // enlarging and mixtures of both.
        const int sh = 1 + static_cast<int>(random() % 40), sw = 1 + static_cast<int>(random() % 40);
        const int th = 1 + static_cast<int>(random() % 90), tw = 1 + static_cast<int>(random() % 90);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sh * sw));
        std::vector<float> floats(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(random());
            floats[i] = static_cast<float>(random() % 1000) / 7.0f;
        }
        cv::Mat expectedBytes, expectedFloats;
        // The cv::Mat only wraps the vector's memory, so the vector must outlive the call.
        // OpenCV's Size takes width first, while resizeNearest takes height first in both shapes.
        cv::resize(cv::Mat(sh, sw, CV_8UC1, bytes.data()), expectedBytes, cv::Size(tw, th), 0, 0, cv::INTER_NEAREST);
        cv::resize(cv::Mat(sh, sw, CV_32FC1, floats.data()), expectedFloats, cv::Size(tw, th), 0, 0, cv::INTER_NEAREST);
        const auto gotBytes = MaskUtils::resizeNearest(bytes, sh, sw, th, tw);
        const auto gotFloats = MaskUtils::resizeNearest(floats, sh, sw, th, tw);
        ASSERT_EQ(gotBytes, std::vector<std::uint8_t>(expectedBytes.begin<std::uint8_t>(), expectedBytes.end<std::uint8_t>()))
            << sh << "x" << sw << " -> " << th << "x" << tw;
        // Exact equality is right even for floats, because nearest-neighbour resizing copies
        // values and computes none.
        ASSERT_EQ(gotFloats, std::vector<float>(expectedFloats.begin<float>(), expectedFloats.end<float>()));
    }
    EXPECT_EQ(errorOf([] { MaskUtils::resizeNearest(std::vector<float>{}, 0, 3, 2, 2); }),
              "Nearest-neighbor resize requires a non-empty source mask.");
    EXPECT_EQ(errorOf([] { MaskUtils::resizeNearest(std::vector<float>{1}, 2, 3, 2, 2); }),
              "Mask size 1 does not match the mask shape (2, 3).");
}

TEST(MaskHelpers, SigmoidCropAndInstanceMasks) {
    EXPECT_FLOAT_EQ(MaskUtils::sigmoid(0.0f), 0.5f);
    // e to the power 200 is beyond the range of a float, so the form e^x / (1 + e^x) would give
    // infinity over infinity, that is NaN, at +200. Both extremes must come out as clean limits.
    EXPECT_FLOAT_EQ(MaskUtils::sigmoid(-200.0f), 0.0f);
    EXPECT_FLOAT_EQ(MaskUtils::sigmoid(200.0f), 1.0f);
    EXPECT_TRUE(std::isnan(MaskUtils::sigmoid(std::nanf(""))));

    // The fill of -1 and the NaN reveal how cropping is done: values outside the box are
    // multiplied by zero, which keeps NaN and turns -1 into -0. Plain assignment of zero would
    // fail the checks below.
    std::vector<float> mask(4 * 4, -1.0f);
    mask[0] = std::nanf("");
    // The box is centre and size in pixels: 2 ± 1 covers 1 up to but not including 3. Index 5 is
    // row 1, column 1, and index 10 is row 2, column 2, both inside; index 11 is row 2, column 3,
    // just outside.
    MaskUtils::cropMask(mask, 4, 4, {2.0, 2.0, 2.0, 2.0});  // rows and columns 1 and 2
    EXPECT_TRUE(std::isnan(mask[0]));
    EXPECT_TRUE(std::signbit(mask[1]) && mask[1] == 0.0f);
    EXPECT_EQ(mask[5], -1.0f);
    EXPECT_EQ(mask[10], -1.0f);
    EXPECT_EQ(mask[11], 0.0f);
    EXPECT_EQ(errorOf([&] { MaskUtils::cropMask(mask, 3, 4, {0, 0, 1, 1}); }),
              "Mask size 16 does not match the mask shape (3, 4).");

    // A logit of 0 becomes exactly 0.5, and a pixel must exceed the threshold to be set, so the
    // whole mask stays 0.
    const std::vector<float> zeros(4, 0.0f);
    EXPECT_EQ(MaskUtils::processSingleMaskRfdetr(zeros, 2, 2, 0.5f, {0.5f, 0.5f, 1.0f, 1.0f}, 2, 2),
              (std::vector<std::uint8_t>(4, 0)));
    // A logit of 5 becomes about 0.993, so only the crop can clear pixels. The box spans 0.25 ±
    // 0.25 of the width, which is column 0 of 2; each row 1, 0 then grows to 1, 1, 0, 0.
    const std::vector<float> high(4, 5.0f);
    // Box over the left column only, then doubled in size.
    EXPECT_EQ(MaskUtils::processSingleMaskRfdetr(high, 2, 2, 0.5f, {0.25f, 0.5f, 0.5f, 1.0f}, 4, 4),
              (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(errorOf([&] { MaskUtils::processSingleMaskRfdetr(high, 3, 2, 0.5f, {}, 1, 1); }),
              "RF-DETR mask logits size 4 does not match the mask shape (3, 2).");
    // Zero logits do match a 0 by 2 shape, so the size check alone would accept this; the separate
    // check for an empty shape has to catch it.
    EXPECT_EQ(errorOf([&] { MaskUtils::processSingleMaskRfdetr({}, 0, 2, 0.5f, {}, 1, 1); }),
              "RF-DETR mask logits should have a non-empty (H, W) shape.");
}

}  // namespace
}  // namespace tavk::beta::utilities
