// The palm, RF-DETR, SCRFD and YuNet decoders: anchor and prior layouts, the threshold rule of
// each, suppression against cv::dnn::NMSBoxes and SCRFD's worked overlap, RF-DETR's label
// image, and outputs that must not reach a message (NaN, inverted or overflowing boxes).
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "FaceEncoders.hpp"
#include "beta/utilities/DecoderArithmetic.hpp"
#include "support/ErrorText.hpp"
#include "tavk/beta/utilities/MediaPipeUtils.hpp"
#include "tavk/beta/utilities/RFDETRUtils.hpp"
#include "tavk/beta/utilities/SCRFDUtils.hpp"
#include "tavk/beta/utilities/YuNetUtils.hpp"

using namespace tavk::beta::utilities;
using tavk::test::errorOf;
using facetest::Face;
using facetest::faceAt;
using facetest::logit;

namespace {

// A NaN compares unequal to everything, itself included, so it serves here as an input and never
// as an expected value.
const float nan = std::numeric_limits<float>::quiet_NaN();
using Shaped = ClassificationUtils::ShapedTensorData;

// ---- anchors and priors ----

TEST(PalmAnchors, HandTrackerPresetLayouts) {
    // At 192 pixels the stride-8 grid has 24 × 24 cells with 2 anchors and the stride-16 grid 12 ×
    // 12 cells with 6: 1152 + 864 = 2016. The first two anchors share the centre 0.5 / 24 =
    // 0.0208333, and the last one lies at 11.5 / 12 = 0.9583333.
    const auto a192 = MediaPipeUtils::generateHandtrackerAnchors(192, 192);
    ASSERT_EQ(a192.size(), 2016u);
    for (const auto& anchor : {a192[0], a192[1]}) {
        EXPECT_NEAR(anchor[0], 0.0208333, 1e-6);
        EXPECT_NEAR(anchor[1], 0.0208333, 1e-6);
        EXPECT_EQ(anchor[2], 1.0);
        EXPECT_EQ(anchor[3], 1.0);
    }
    EXPECT_NEAR(a192.back()[0], 0.9583333, 1e-6);
    EXPECT_NEAR(a192.back()[1], 0.9583333, 1e-6);
    EXPECT_EQ(a192.back()[2], 1.0);
    // The same sum for the other sizes: 16 × 16 × 2 + 8 × 8 × 6 = 896 at 128 pixels, and 32 × 32 ×
    // 2 + 16 × 16 × 6 = 3584 at 256.
    EXPECT_EQ(MediaPipeUtils::generateHandtrackerAnchors(128, 128).size(), 896u);
    EXPECT_EQ(MediaPipeUtils::generateHandtrackerAnchors(256, 256).size(), 3584u);

    MediaPipeUtils::SSDAnchorOptions options;
    options.minScale = 0.1484375;
    options.maxScale = 0.75;
    options.inputSizeWidth = options.inputSizeHeight = 192;
    options.strides = {8, 16, 16, 16};
    options.aspectRatios = {1.0};
    // With fixed sizes off, the scales run evenly from the minimum to the maximum over the four
    // strides: 0.1484375, 0.3489583, 0.5494792, 0.75. Each layer adds a second anchor whose size
    // is the geometric mean of its scale and the next, for example sqrt(0.1484375 * 0.3489583) =
    // 0.2275928. After the last layer the next scale counts as 1, giving sqrt(0.75) = 0.8660254.
    options.fixedAnchorSize = false;
    const auto sized = MediaPipeUtils::generateAnchors(options);
    ASSERT_EQ(sized.size(), 2016u);
    EXPECT_NEAR(sized[0][2], 0.1484375, 1e-7);
    EXPECT_NEAR(sized[1][2], 0.2275928, 1e-7);
    // Skips the stride-8 grid. The three layers of stride 16 share one grid, so the six anchors of
    // a cell follow one another, two from each layer, instead of forming three separate grids.
    const std::size_t firstOfGroup = 24 * 24 * 2;
    const double groupSizes[6] = {0.3489583, 0.4378874, 0.5494792, 0.6419575, 0.75, 0.8660254};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(sized[firstOfGroup + k][2], groupSizes[k], 1e-7) << k;
        EXPECT_NEAR(sized[firstOfGroup + k][3], groupSizes[k], 1e-7) << k;
    }
    options.strides.clear();
    EXPECT_TRUE(MediaPipeUtils::generateAnchors(options).empty());
}

TEST(ScrfdAnchors, GridsAndCounts) {
    // The grids are 80, 40 and 20 cells wide: 80 × 80 × 2 = 12800, 40 × 40 × 2 = 3200 and 20 × 20
    // × 2 = 800.
    const std::size_t counts[3] = {12800, 3200, 800};
    const std::int64_t strides[3] = {8, 16, 32};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(SCRFDUtils::computeAnchorCenters(strides[k], 640, 640, 2).size(), counts[k]);
    // Centres are in pixels and sit on the cell's top left corner, without the half-cell shift of
    // the palm anchors. The two anchors of a cell are neighbours in the list, and x advances
    // before y.
    const auto centers = SCRFDUtils::computeAnchorCenters(8, 640, 640, 2);
    EXPECT_EQ(centers[0], (SCRFDUtils::AnchorCenter{0, 0}));
    EXPECT_EQ(centers[1], (SCRFDUtils::AnchorCenter{0, 0}));
    EXPECT_EQ(centers[2], (SCRFDUtils::AnchorCenter{8, 0}));
    // Whole-number division: 100 / 32 is a 3 × 3 grid; fewer than 2 anchors count as one.
    const auto small = SCRFDUtils::computeAnchorCenters(32, 100, 100, 0);
    ASSERT_EQ(small.size(), 9u);
    EXPECT_EQ(small.back(), (SCRFDUtils::AnchorCenter{64, 64}));
    EXPECT_EQ(SCRFDUtils::computeAnchorCenters(32, 100, 100, -3).size(), 9u);
    // The stride is a divisor, so zero has to be refused before the grid size is worked out.
    EXPECT_EQ(errorOf([] { SCRFDUtils::computeAnchorCenters(0, 640, 640, 2); }), "Feature stride must be positive, got 0.");
}

TEST(YuNetPriors, LayoutsAndCounts) {
    const auto p640 = YuNetUtils::generateAnchors(640, 640);
    // Four levels with strides 8, 16, 32 and 64 hold 3, 2, 2 and 3 priors a cell: 19200 + 3200 +
    // 800 + 300 = 23500.
    ASSERT_EQ(p640.size(), 23500u);
    EXPECT_EQ(YuNetUtils::generateAnchors(320, 320).size(), 5875u);
    // The first cell carries priors of 10, 16 and 24 pixels, divided by 640. They share the centre
    // 0.5 * 8 / 640 = 0.00625.
    const float sizes[3] = {0.015625f, 0.025f, 0.0375f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(p640[k][0], 0.00625f);
        EXPECT_FLOAT_EQ(p640[k][1], 0.00625f);
        EXPECT_FLOAT_EQ(p640[k][2], sizes[k]);
        EXPECT_FLOAT_EQ(p640[k][3], sizes[k]);
    }
    // 641 × 481: level 0 is 80 columns by 60 rows.
    const auto odd = YuNetUtils::generateAnchors(641, 481);
    // Centres are divided by the real input size, not by the size the grid covers: the last column
    // lies at 636 / 641 and not at 636 / 640. The later grids are 40 × 30, 20 × 15 and 10 × 7, so
    // the odd 15 rows round down when halved.
    const std::size_t level0 = 80 * 60 * 3;
    EXPECT_FLOAT_EQ(odd[level0 - 1][0], static_cast<float>(79.5 * 8 / 641));
    EXPECT_FLOAT_EQ(odd[level0 - 1][1], static_cast<float>(59.5 * 8 / 481));
    EXPECT_FLOAT_EQ(odd[level0][2], static_cast<float>(32.0 / 641));  // level 1 starts right after
    EXPECT_EQ(odd.size(), level0 + 40 * 30 * 2 + 20 * 15 * 2 + 10 * 7 * 3);
    EXPECT_EQ(errorOf([] { YuNetUtils::generateAnchors(0, 10); }), "Input size must be greater than 0.");
}

// ---- one candidate per decoder, for the threshold rules ----

std::size_t palmsAbove(float probability, float threshold) {
    // Places one palm on anchor 100 and then overwrites its logit, so the probability under test
    // replaces the 0.9 given to the encoder. The result is 1 when the palm passes the threshold
    // and 0 when it does not.
    const auto anchors = MediaPipeUtils::generateHandtrackerAnchors(128, 128);
    auto out = facetest::encodePalms({{{64, 64, 40, 40, 0, 0.9f}, 100}}, 128);
    out.scores[100] = logit(probability);
    return MediaPipeUtils::computeMediaPipePalmDetections(out.boxes, out.scores, anchors, threshold, 0.5f, 10, 128).scores.size();
}

// One query with two classes; the second, at -20, stays far below the thresholds used. The
// argument is a logit: 0 is a probability of exactly 0.5, and 0.05 is about 0.512.
std::size_t detrAbove(float logitValue, float threshold) {
    const Shaped boxes{{0.5f, 0.5f, 0.2f, 0.2f}, {1, 1, 4}};
    const Shaped logits{{logitValue, -20.0f}, {1, 1, 2}};
    return RFDETRUtils::computeRfDetrDetections(boxes, logits, std::nullopt, threshold, 10, {}, 0.5f, std::nullopt).scores.size();
}

// One 80-pixel face on the stride-32 level. The decoder wants an anchor list for each stride, in
// the order of out.strides, so the lists of the other levels are built too.
std::size_t scrfdAbove(float score, float threshold) {
    auto out = facetest::encodeScrfd({{faceAt(100, 100, 80, score), 32}}, 320, 320);
    std::vector<std::vector<SCRFDUtils::AnchorCenter>> centers;
    for (const auto s : out.strides) centers.push_back(SCRFDUtils::computeAnchorCenters(s, 320, 320, 2));
    return SCRFDUtils::computeScrfdDetections(out.boxes, out.scores, out.points, out.strides, 320, 320, threshold, 0.5f, 10,
                                              centers)
        .scores.size();
}

// Finds the one prior that the encoder filled, by its highest IoU value, and replaces both factors
// of its score. Each prior has two class values with the face second, hence 2 * i + 1. The score
// is the square root of face class times IoU, after the IoU is limited to the range 0 to 1.
YuNetUtils::YuNetDetections yunetWith(float iouValue, float faceClass, float threshold) {
    auto out = facetest::encodeYuNet({faceAt(100, 100, 80, 0.9f)}, 320, 320);
    const auto i = static_cast<std::size_t>(std::max_element(out.iou.begin(), out.iou.end()) - out.iou.begin());
    out.iou[i] = iouValue;
    out.conf[2 * i + 1] = faceClass;
    return YuNetUtils::computeYuNetDetections(out.loc, out.conf, out.iou, YuNetUtils::generateAnchors(320, 320), 320, 320,
                                              threshold, 0.3f, 10);
}

TEST(Thresholds, EachDecodersRule) {
    struct Case {
        const char* rule;
        std::function<std::size_t()> kept;
        std::size_t expected;
    };
    // The equality cases use numbers that floats hold exactly: logit 0 gives 0.5, and sqrt(0.25 *
    // 1) is 0.5. For the IoU of 1.3 the score is sqrt(0.36 * 1) = 0.6; without the limit it would
    // be about 0.684 and pass 0.61. A negative IoU becomes 0, and a score of 0 does not exceed a
    // threshold of 0.
    const std::vector<Case> cases = {
        {"palm: a logistic score equal to the threshold is dropped", [] { return palmsAbove(0.5f, 0.5f); }, 0},
        {"palm: just above is kept", [] { return palmsAbove(0.51f, 0.5f); }, 1},
        {"RF-DETR: equal is dropped", [] { return detrAbove(0.0f, 0.5f); }, 0},
        {"RF-DETR: just above is kept", [] { return detrAbove(0.05f, 0.5f); }, 1},
        {"SCRFD: equal is kept", [] { return scrfdAbove(0.5f, 0.5f); }, 1},
        {"SCRFD: just below is dropped", [] { return scrfdAbove(0.49f, 0.5f); }, 0},
        {"YuNet: equal is dropped", [] { return yunetWith(1.0f, 0.25f, 0.5f).scores.size(); }, 0},
        {"YuNet: IoU 1.3 counts as 1", [] { return yunetWith(1.3f, 0.36f, 0.59f).scores.size(); }, 1},
        {"YuNet: IoU 1.3 does not lift the score past 0.6", [] { return yunetWith(1.3f, 0.36f, 0.61f).scores.size(); }, 0},
        {"YuNet: a negative IoU scores 0", [] { return yunetWith(-0.5f, 1.0f, 0.0f).scores.size(); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.kept(), c.expected) << c.rule;
    // at() turns an empty result into a reported exception, where an index would read past the
    // end.
    EXPECT_NEAR(yunetWith(1.3f, 0.36f, 0.5f).scores.at(0), 0.6f, 1e-6);
}

// ---- suppression ----

TEST(ScrfdSuppression, InclusiveEdgesAndTheLimit) {
    // Areas 100 each, intersection 50: overlap 50 / 150.
    const std::vector<std::array<float, 5>> pair{{0, 0, 9, 9, 0.9f}, {5, 0, 14, 9, 0.8f}};
    // Edges count as part of the box, so 0 to 9 is 10 pixels wide and the overlap is 0.333: above
    // a limit of 0.3, below 0.4. Without the extra pixel it would be 36 / 126 = 0.286, and the
    // first limit would keep both boxes.
    EXPECT_EQ(SCRFDUtils::nms(pair, 0.3f), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(SCRFDUtils::nms(pair, 0.4f), (std::vector<std::int64_t>{0, 1}));
    // The returned numbers are positions in the input, not ranks. Box 1 has the better score and
    // removes its twin, box 0; the box with a NaN edge is left out although its score is second
    // best.
    EXPECT_EQ(SCRFDUtils::nms({{0, 0, 9, 9, 0.5f}, {0, 0, 9, 9, 0.7f}, {nan, 0, 9, 9, 0.6f}}, 0.9f), (std::vector<std::int64_t>{1}));

    // 40 faces apart from each other; the ten best come back best first.
    std::vector<std::pair<Face, std::int64_t>> faces;
    // Eight columns 80 pixels apart and rows 120 apart leave gaps between the 60-pixel faces, so
    // nothing is suppressed. As 7 and 40 share no factor, k * 7 % 40 takes each value from 0 to 39
    // once: the scores are 0.50 to 0.89, all different and not in input order.
    for (int k = 0; k < 40; ++k) {
        faces.push_back({faceAt(static_cast<float>(k % 8) * 80 + 8, static_cast<float>(k / 8) * 120 + 8, 60,
                                0.5f + 0.01f * static_cast<float>((k * 7) % 40)),
                         32});
    }
    auto out = facetest::encodeScrfd(faces, 640, 640);
    std::vector<std::vector<SCRFDUtils::AnchorCenter>> centers;
    for (const auto s : out.strides) centers.push_back(SCRFDUtils::computeAnchorCenters(s, 640, 640, 2));
    const auto found = SCRFDUtils::computeScrfdDetections(out.boxes, out.scores, out.points, out.strides, 640, 640, 0.3f, 0.4f,
                                                          10, centers);
    ASSERT_EQ(found.scores.size(), 10u);
    // The ten best of those scores are 0.89 down to 0.80, in steps of 0.01.
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(found.scores[k], 0.89f - 0.01f * static_cast<float>(k), 1e-6) << k;
}

TEST(Suppression, YuNetAndPalmAgreeWithOpenCV) {
    // The fixed seed makes all rounds repeatable, so a failing round number can be run again with
    // the same boxes.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> offset(-3.0f, 3.0f), size(-1.0f, 1.5f), unit(0.3f, 1.0f);
    // YuNet: random candidates on distinct priors of one region, decoded by the formulas, against
    // cv::dnn::NMSBoxes on the same boxes and scores.
    const auto priors = YuNetUtils::generateAnchors(320, 320);
    for (int round = 0; round < 10; ++round) {
        std::vector<float> loc(14 * priors.size(), 0.0f), conf(2 * priors.size(), 0.0f), iou(priors.size(), 0.0f);
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        // Level 1 starts at 40 * 40 * 3 = 4800 and has two priors a cell. The step of 2 takes the
        // first of each: 100 priors of 32 pixels with centres 16 pixels apart, which is close
        // enough to overlap.
        for (std::size_t i = 4800; i < 4800 + 200; i += 2) {  // level 1 priors: overlapping neighbours
            float* l = loc.data() + 14 * i;
            l[0] = offset(random), l[1] = offset(random), l[2] = size(random), l[3] = size(random);
            const float score = unit(random);
            // The decoder takes the square root of class times IoU, so the square is stored. The
            // reference score further down repeats the same float arithmetic, because the two are
            // later compared for exact equality.
            conf[2 * i + 1] = score * score;
            iou[i] = 1.0f;
            const auto& [px, py, pw, ph] = priors[i];
            // Sizes grow by exp(value * 0.2) and centres move by value * 0.1 of the prior's size.
            // The reference rectangle then needs its top left corner, so half the width and height
            // are taken off the centre.
            const float w = std::exp(l[2] * 0.2f) * pw * 320, h = std::exp(l[3] * 0.2f) * ph * 320;
            rects.emplace_back(((l[0] * 0.1f * pw + px) * 320 - w * 0.5f) / 320, ((l[1] * 0.1f * ph + py) * 320 - h * 0.5f) / 320,
                               w / 320, h / 320);
            scores.push_back(std::sqrt(1.0f * (score * score)));
        }
        // The rounds alternate between two overlap limits. Rounds 0, 3, 6 and 9 also cap the count
        // at 7, while 0 in the others means no cap.
        const float threshold = 0.4f, overlap = round % 2 ? 0.3f : 0.5f;
        const int limit = round % 3 ? 0 : 7;
        std::vector<int> expected;
        cv::dnn::NMSBoxes(rects, scores, threshold, overlap, expected, 1.0f, limit);
        const auto found = YuNetUtils::computeYuNetDetections(loc, conf, iou, priors, 320, 320, threshold, overlap, limit);
        ASSERT_EQ(found.scores.size(), expected.size()) << round;
        EXPECT_GT(expected.size(), 1u) << round;  // some kept, some suppressed
        EXPECT_LT(expected.size(), scores.size()) << round;
        // Both sides list the survivors best first, so rank k can be compared directly. The
        // expected list holds positions in the candidate list, hence the lookup through scores.
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(found.scores[k], scores[expected[k]]) << round;
    }

    // Palm: upright squares on distinct anchors; the decoder suppresses on whole-pixel corners.
    const auto anchors = MediaPipeUtils::generateHandtrackerAnchors(192, 192);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::pair<facetest::Palm, std::size_t>> palms;
        std::vector<cv::Rect2d> rects;
        std::vector<float> scores;
        // Takes 34 distinct anchors from the stride-8 grid, so that no palm overwrites another's
        // row. The centres are close together compared with squares at least 18 pixels wide, which
        // makes overlaps certain.
        for (std::size_t anchor = 700; anchor < 800; anchor += 3) {
            const facetest::Palm palm{static_cast<float>(anchors[anchor][0] * 192 + offset(random)),
                                      static_cast<float>(anchors[anchor][1] * 192 + offset(random)), 20 + 4 * size(random),
                                      18, 0, unit(random)};
            palms.push_back({palm, anchor});
            // The decoder turns a palm into a square with the larger side, and the reference must
            // do the same.
            const double half = std::max<double>(palm.width, palm.height) / 2;
            // Both corners are cut to whole pixels before the side is taken, so the side can
            // differ from the palm's. A centre of 50.6 with half a side of 9.5 gives corners 41
            // and 60: a side of 19. With uncut corners, overlaps near the limit could be judged
            // differently.
            const double x0 = std::trunc(palm.cx - half), x1 = std::trunc(palm.cx + half);
            const double y0 = std::trunc(palm.cy - half), y1 = std::trunc(palm.cy + half);
            rects.emplace_back(x0, y0, x1 - x0, y1 - y0);
        }
        const auto out = facetest::encodePalms(palms, 192);
        // The scores are worked out from the encoded logits and not taken from the palm. Going to
        // a logit and back can change the last bits of a float, and the comparison below is exact.
        for (const auto& [palm, anchor] : palms) scores.push_back(1.0f / (std::exp(-out.scores[anchor]) + 1.0f));
        std::vector<int> expected;
        cv::dnn::NMSBoxes(rects, scores, 0.35f, 0.3f, expected, 1.0f, round % 2 ? 5 : 0);
        const auto found =
            MediaPipeUtils::computeMediaPipePalmDetections(out.boxes, out.scores, anchors, 0.35f, 0.3f, round % 2 ? 5 : 0, 192);
        ASSERT_EQ(found.scores.size(), expected.size()) << round;
        EXPECT_GT(expected.size(), 1u) << round;  // some kept, some suppressed
        EXPECT_LT(expected.size(), scores.size()) << round;
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(found.scores[k], scores[expected[k]]) << round;
    }
}

// ---- RF-DETR ----

struct Queries {
    // Each tensor carries its values with its shape: boxes (1, N, 4) as centre and size, logits
    // (1, N, classes) and masks (1, N, side, side).
    Shaped boxes, logits, masks;
};

// `count` queries of class (q % classes) with falling scores, boxes on a grid over the upper
// left of the image, and masks covering each box.
Queries queries(std::size_t count, std::size_t classes, std::uint64_t maskSide) {
    // The centres repeat after 25 queries, so query 25 lies on query 0. The logit falls from 4 to
    // about 2 over 400 queries, which is still a probability near 0.88, so they all pass a
    // threshold of 0.5 and come out in query order. The other classes, at -9, do not.
    Queries q{{{}, {1, count, 4}}, {{}, {1, count, classes}}, {{}, {1, count, maskSide, maskSide}}};
    for (std::size_t i = 0; i < count; ++i) {
        const float cx = 0.05f + 0.1f * static_cast<float>(i % 5), cy = 0.05f + 0.1f * static_cast<float>((i / 5) % 5);
        q.boxes.values.insert(q.boxes.values.end(), {cx, cy, 0.3f, 0.3f});
        for (std::size_t c = 0; c < classes; ++c) q.logits.values.push_back(c == i % classes ? 4.0f - 0.005f * static_cast<float>(i) : -9.0f);
        for (std::uint64_t y = 0; y < maskSide; ++y)
            for (std::uint64_t x = 0; x < maskSide; ++x) q.masks.values.push_back(5.0f);
    }
    return q;
}

TEST(RfDetr, LimitsLabelImageAndNames) {
    const auto q = queries(400, 3, 8);
    const std::pair<std::uint32_t, std::uint32_t> size{40, 30};
    // The maximum first cuts 400 candidates to 300. The label image has one byte a pixel and keeps
    // 255 for the background, which leaves the labels 0 to 254 for 255 instances. The remaining
    // 300 - 255 = 45 are reported as dropped.
    const auto segmented = RFDETRUtils::computeRfDetrDetections(q.boxes, q.logits, q.masks, 0.5f, 300, {}, 0.5f, size);
    EXPECT_EQ(segmented.scores.size(), 255u);
    EXPECT_EQ(segmented.droppedInstances, 45u);
    ASSERT_EQ(segmented.mask.size(), 40u * 30u);
    EXPECT_EQ(segmented.maskWidth, 40u);
    EXPECT_EQ(segmented.maskHeight, 30u);
    // The boxes reach no further than 0.45 + 0.15 = 0.6 of the image, so both the first instance
    // and untouched background must appear.
    std::set<std::uint8_t> seen(segmented.mask.begin(), segmented.mask.end());
    EXPECT_TRUE(seen.count(0));
    EXPECT_TRUE(seen.count(255));
    // Without masks there is no label image, so the limit of 255 does not apply and the full 300
    // are returned.
    const auto plain = RFDETRUtils::computeRfDetrDetections(q.boxes, q.logits, std::nullopt, 0.5f, 300, {}, 0.5f, std::nullopt);
    EXPECT_EQ(plain.scores.size(), 300u);
    EXPECT_EQ(plain.droppedInstances, 0u);
    EXPECT_TRUE(plain.mask.empty());
    // Best first; a maximum of 10 never reports dropped instances.
    EXPECT_GT(plain.scores[0], plain.scores[1]);
    EXPECT_EQ(RFDETRUtils::computeRfDetrDetections(q.boxes, q.logits, q.masks, 0.5f, 10, {}, 0.5f, size).droppedInstances, 0u);

    // Names: the listed one for class 0, "class_{}" past the list; none without a list.
    const auto named = RFDETRUtils::computeRfDetrDetections(q.boxes, q.logits, std::nullopt, 0.5f, 4, {"person"}, 0.5f, std::nullopt);
    // Query i has class i % 3 and the scores fall with i, so the four best are classes 0, 1, 2 and
    // 0 again.
    EXPECT_EQ(named.labels, (std::vector<std::uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(named.labelNames, (std::vector<std::string>{"person", "class_1", "class_2", "person"}));
    EXPECT_TRUE(plain.labelNames.empty());
}

TEST(RfDetr, OverlapsTiesAndBoxes) {
    // Two queries overlapping in columns 4 to 6 of a 10 × 10 image: the shared pixels belong to
    // the better one (position 0), query 1 here.
    const Shaped boxes{{0.375f, 0.5f, 0.5f, 0.5f, 0.625f, 0.5f, 0.5f, 0.5f}, {1, 2, 4}};
    // Query 1 reaches a logit of 3 against 1 for query 0, so the output order is the reverse of
    // the input order. That lets the test tell a detection's position from its query number.
    const Shaped logits{{1.0f, 1.0f, -5.0f, 3.0f}, {1, 2, 2}};
    // The masks are positive in all pixels, so the boxes alone decide which pixels are labelled.
    // This shape also leaves out the leading 1.
    Shaped masks{std::vector<float>(2 * 10 * 10, 6.0f), {2, 10, 10}};
    const auto found = RFDETRUtils::computeRfDetrDetections(boxes, logits, masks, 0.5f, 10, {}, 0.5f, std::make_pair(10u, 10u));
    ASSERT_EQ(found.scores.size(), 2u);
    EXPECT_EQ(found.labels, (std::vector<std::uint32_t>{1, 0}));  // query 0 ties: the lower class wins
    // The centre 0.625 belongs to query 1, which confirms that the boxes were reordered together
    // with the labels.
    EXPECT_EQ(found.boxes[0][0], 0.625f);
    // Pixels are addressed as row * 10 + column. Row 5 crosses both boxes: column 5 is in both,
    // column 2 in query 0 alone, and column 9 lies to the right of both. Row 1 is above both, as
    // they begin at 0.25 of the height.
    EXPECT_EQ(found.mask[5 * 10 + 5], 0);  // shared
    EXPECT_EQ(found.mask[5 * 10 + 2], 1);  // only the second detection's box
    EXPECT_EQ(found.mask[5 * 10 + 9], 255);
    EXPECT_EQ(found.mask[1 * 10 + 5], 255);

    // A box wholly right of the image clamps to zero width at x = 1 and is kept.
    const Shaped outside{{1.5f, 0.5f, 0.2f, 0.2f}, {1, 4}};
    const Shaped one{{3.0f}, {1, 1, 1}};
    const auto edge = RFDETRUtils::computeRfDetrDetections(outside, one, std::nullopt, 0.5f, 10, {}, 0.5f, std::nullopt);
    ASSERT_EQ(edge.boxes.size(), 1u);
    // The corners 1.4 and 1.6 both clamp to 1, which leaves centre 1 and width 0. The vertical
    // extent, 0.4 to 0.6, is not touched.
    const std::array<float, 4> expected{1.0f, 0.5f, 0.0f, 0.2f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(edge.boxes[0][k], expected[k], 1e-6) << k;
}

TEST(RfDetr, ShapeAndSettingErrors) {
    const Shaped logits{std::vector<float>(300 * 91, -5.0f), {1, 300, 91}};
    const Shaped boxes{std::vector<float>(300 * 4, 0.5f), {1, 300, 4}};
    // Returns the error text, or "no error" when decoding succeeds, so that accepted and refused
    // shapes can be checked in the same way.
    const auto decode = [&](const Shaped& b, const Shaped& l, const std::optional<Shaped>& m, int max,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::nullopt) {
        return errorOf([&] { RFDETRUtils::computeRfDetrDetections(b, l, m, 0.5f, max, {}, 0.5f, size); });
    };
    const Shaped flat{logits.values, {300, 91}};
    const Shaped plainBoxes{boxes.values, {300, 4}};
    const Shaped wrongBoxes{std::vector<float>(300 * 5, 0.5f), {1, 300, 5}};
    const Shaped masks{std::vector<float>(300 * 4 * 6, 0.0f), {1, 300, 4, 6}};
    const Shaped wrongMasks{std::vector<float>(299 * 4 * 6, 0.0f), {299, 4, 6}};
    EXPECT_EQ(decode(boxes, logits, std::nullopt, 0), "Max detections must be greater than 0.");
    // The logits must keep their leading axis, as N and C are read from them. The boxes may come
    // with or without it, as the accepted (300, 4) shows.
    EXPECT_EQ(decode(boxes, flat, std::nullopt, 10), "RFDETRParser: expected the logits tensor to have shape (1, N, C), got shape (300, 91).");
    EXPECT_EQ(decode(boxes, logits, std::nullopt, 10), "no error");
    EXPECT_EQ(decode(plainBoxes, logits, std::nullopt, 10), "no error");
    // With one query and one class almost all axes have length 1. Squeezing must not remove the
    // query axis here, or a valid single detection would be refused.
    EXPECT_EQ(decode(Shaped{{0.5f, 0.5f, 0.1f, 0.1f}, {1, 1, 4}}, Shaped{{1.0f}, {1, 1, 1}}, std::nullopt, 10), "no error");
    EXPECT_EQ(decode(wrongBoxes, logits, std::nullopt, 10),
              "RFDETRParser: expected the boxes tensor to squeeze to shape (300, 4), got shape (1, 300, 5).");
    EXPECT_EQ(decode(boxes, logits, wrongMasks, 10),
              "RFDETRParser: expected the masks tensor to squeeze to shape (300, maskHeight, maskWidth), got shape (299, 4, 6).");
    // The label image has the size of the model input, so that size is required as soon as masks
    // are given. It is passed as width, then height.
    EXPECT_EQ(decode(boxes, logits, masks, 10), "RFDETRParser segmentation mode requires model input shape.");
    EXPECT_EQ(decode(boxes, logits, masks, 10, std::make_pair(6u, 4u)), "no error");
    // Values that do not fill their shape are refused before they are read.
    const Shaped shortLogits{std::vector<float>(10, 0.0f), {1, 300, 91}};
    EXPECT_EQ(decode(boxes, shortLogits, std::nullopt, 10),
              "RFDETRParser: the logits tensor holds 10 values, its shape (1, 300, 91) needs 27300.");
}

// ---- outputs that must not reach a message ----

TEST(BadOutputs, InvertedAndNaNBoxesAreDroppedNotFatal) {
    // RF-DETR: a box with negative width and one with a NaN centre leave the others in place.
    const Shaped boxes{{0.5f, 0.5f, -0.2f, 0.2f, nan, 0.5f, 0.1f, 0.1f, 0.3f, 0.3f, 0.2f, 0.2f}, {1, 3, 4}};
    const Shaped logits{{5.0f, 4.0f, 3.0f}, {1, 3, 1}};
    const auto detr = RFDETRUtils::computeRfDetrDetections(boxes, logits, std::nullopt, 0.5f, 10, {}, 0.5f, std::nullopt);
    // The two bad boxes have the better scores, so the survivor at 0.3 has moved to position 0.
    // Dropped boxes are counted, not passed over in silence.
    ASSERT_EQ(detr.boxes.size(), 1u);
    EXPECT_NEAR(detr.boxes[0][0], 0.3f, 1e-6);
    EXPECT_EQ(detr.invalidBoxes, 2u);

    // SCRFD: left and right distances summing to a negative width, and a NaN landmark.
    auto out = facetest::encodeScrfd({{faceAt(20, 20, 60, 0.9f), 32}, {faceAt(200, 20, 60, 0.8f), 32},
                                      {faceAt(20, 200, 60, 0.7f), 32}},
                                     320, 320);
    std::vector<std::vector<SCRFDUtils::AnchorCenter>> centers;
    for (const auto s : out.strides) centers.push_back(SCRFDUtils::computeAnchorCenters(s, 320, 320, 2));
    // Turns a face centre into the index of the first anchor in its cell, on the stride-32 grid of
    // 10 × 10 cells with two anchors. For (230, 50): row 2, column 7, so (2 * 10 + 7) * 2 = 54. It
    // has to name the anchor that the encoder filled, otherwise the edits below would land on an
    // empty row.
    const auto anchorOf = [&](float x, float y) { return static_cast<std::size_t>((std::lround(y / 32) * 10 + std::lround(x / 32)) * 2); };
    out.boxes[2][4 * anchorOf(230, 50)] = -3.0f;  // x1 right of x2
    // A row holds five landmarks as x, y pairs, so offset 3 is the y of the second. One bad
    // landmark value is enough to drop the whole face.
    out.points[2][10 * anchorOf(50, 230) + 3] = nan;
    const auto scrfd = SCRFDUtils::computeScrfdDetections(out.boxes, out.scores, out.points, out.strides, 320, 320, 0.5f, 0.5f,
                                                          10, centers);
    ASSERT_EQ(scrfd.scores.size(), 1u);
    EXPECT_FLOAT_EQ(scrfd.scores[0], 0.9f);
    EXPECT_EQ(scrfd.invalidBoxes, 2u);

    // YuNet: a NaN width and an overflowing height.
    auto yunet = facetest::encodeYuNet({faceAt(20, 20, 60, 0.9f), faceAt(200, 20, 60, 0.8f), faceAt(20, 200, 60, 0.7f)}, 320, 320);
    // Collects the priors that carry a face, in prior order and not in the order in which the
    // faces were given. The check below therefore counts the survivors and does not name one.
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < yunet.iou.size(); ++i)
        if (yunet.iou[i] > 0) used.push_back(i);
    ASSERT_EQ(used.size(), 3u);
    yunet.loc[14 * used[1] + 2] = nan;
    // The height goes through exp(value * 0.2), so this finite input becomes infinity during
    // decoding. Checking the raw tensor for finite values would not catch it.
    yunet.loc[14 * used[2] + 3] = 1e30f;
    const auto faces = YuNetUtils::computeYuNetDetections(yunet.loc, yunet.conf, yunet.iou, YuNetUtils::generateAnchors(320, 320),
                                                          320, 320, 0.5f, 0.3f, 10);
    EXPECT_EQ(faces.scores.size(), 1u);
    EXPECT_EQ(faces.invalidBoxes, 2u);

    // Palm: a NaN regression is dropped; a huge one gives whole-pixel corners saturated to
    // 64 bits and a finite, clamped box instead of undefined conversions.
    const auto anchors = MediaPipeUtils::generateHandtrackerAnchors(192, 192);
    auto palms = facetest::encodePalms({{{40, 40, 30, 30, 0, 0.9f}, 300}, {{150, 150, 30, 30, 0, 0.8f}, 1800}}, 192);
    palms.boxes[18 * 300 + 2] = nan;
    palms.boxes[18 * 1800 + 2] = 1e30f;
    // After the four box values come the keypoints as x, y pairs, so value 8 is the x of the third
    // keypoint. It is set so that the angle, too, is tested with a huge input.
    palms.boxes[18 * 1800 + 8] = -1e30f;
    const auto found = MediaPipeUtils::computeMediaPipePalmDetections(palms.boxes, palms.scores, anchors, 0.5f, 0.5f, 10, 192);
    EXPECT_EQ(found.invalidBoxes, 1u);
    ASSERT_EQ(found.boxes.size(), 1u);
    for (const float v : found.boxes[0]) {
        // Written as two comparisons that must both hold, so a NaN fails the check as well.
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
    EXPECT_TRUE(std::isfinite(found.angles[0]));
}

TEST(BadOutputs, IntegerConversionsSaturate) {
    using namespace decoding;
    // Digits after the point are cut off towards zero. Values outside the range, and NaN, all
    // become the lowest 32-bit integer, even those that are too large. 2147483647.9 still fits
    // because its whole part does. A plain cast of such values would be undefined in C++.
    EXPECT_EQ(truncateToInt32(12.7), 12);
    EXPECT_EQ(truncateToInt32(-3.5), -3);
    EXPECT_EQ(truncateToInt32(2147483647.9), 2147483647);
    EXPECT_EQ(truncateToInt32(2147483648.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(truncateToInt32(-1e30), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(truncateToInt32(nan), std::numeric_limits<std::int32_t>::min());
    // The 64-bit version follows another rule: values too large go to the highest integer, values
    // too small to the lowest, and NaN to 0. The two functions cannot be exchanged for one
    // another.
    EXPECT_EQ(truncateToInt64(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(truncateToInt64(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(truncateToInt64(-7.9), -7);
    EXPECT_EQ(truncateToInt64(nan), 0);
    // Halves to the even neighbour.
    EXPECT_EQ(roundHalfEven(0.5), 0.0);
    // Ordinary rounding agrees on 1.5 but would turn -2.5 into -3; a tie must go to the even -2,
    // while -2.6 is no tie and goes to -3.
    EXPECT_EQ(roundHalfEven(1.5), 2.0);
    EXPECT_EQ(roundHalfEven(-2.5), -2.0);
    EXPECT_EQ(roundHalfEven(-2.6), -3.0);

    // YuNet landmarks: 12.7 px reads as 12, −3.5 px as −3 (clamped to 0), huge and NaN as the
    // lowest integer (clamped to 0).
    auto out = facetest::encodeYuNet({faceAt(40, 40, 80, 0.9f)}, 320, 320);
    const auto i = static_cast<std::size_t>(std::max_element(out.iou.begin(), out.iou.end()) - out.iou.begin());
    const auto priors = YuNetUtils::generateAnchors(320, 320);
    const auto& [px, py, pw, ph] = priors[i];
    // Writes the x of landmark k so that it decodes to the given pixel, by solving pixels / 320 =
    // px + value * 0.1 * pw for the value. The landmarks start after the four box values. px and
    // pw are captured as copies because C++17 does not let a lambda capture structured bindings
    // directly.
    const auto put = [&, px = px, pw = pw](std::size_t k, double pixels) { out.loc[14 * i + 4 + 2 * k] = static_cast<float>((pixels / 320 - px) / (0.1 * pw)); };
    put(0, 12.7);
    put(1, -3.5);
    // Offsets 8 and 10 are the x values of landmarks 2 and 3. They are set directly, as these two
    // test extreme raw values and not a chosen pixel.
    out.loc[14 * i + 8] = 1e38f;
    out.loc[14 * i + 10] = nan;
    const auto faces = YuNetUtils::computeYuNetDetections(out.loc, out.conf, out.iou, priors, 320, 320, 0.5f, 0.3f, 10);
    ASSERT_EQ(faces.keypoints.size(), 1u);
    // The fraction is cut before the division by 320, so the result is 12 / 320 and not 12.7 /
    // 320. The face itself is kept: a landmark that is too large or NaN is clamped here, unlike a
    // bad width or height.
    EXPECT_FLOAT_EQ(faces.keypoints[0][0][0], 12.0f / 320);
    EXPECT_EQ(faces.keypoints[0][1][0], 0.0f);
    EXPECT_EQ(faces.keypoints[0][2][0], 0.0f);
    EXPECT_EQ(faces.keypoints[0][3][0], 0.0f);
}

// ---- decoder edges ----

TEST(PalmDecoding, ScaleWidthsAndEdges) {
    const auto a192 = MediaPipeUtils::generateHandtrackerAnchors(192, 192);
    // Network of 128 (896 rows), parser scale 192: fails only when a candidate exists.
    auto net128 = facetest::encodePalms({}, 128);
    // There are 896 rows against 2016 anchors, but no score passes, so the mismatch goes
    // unreported. An image without hands therefore does not reveal a wrong scale.
    EXPECT_TRUE(MediaPipeUtils::computeMediaPipePalmDetections(net128.boxes, net128.scores, a192, 0.5f, 0.5f, 10, 192).boxes.empty());
    // A logit of 3 is a probability of about 0.95, which gives the decoder its first candidate and
    // makes it compare the sizes.
    net128.scores[10] = 3.0f;
    EXPECT_EQ(errorOf([&] { MediaPipeUtils::computeMediaPipePalmDetections(net128.boxes, net128.scores, a192, 0.5f, 0.5f, 10, 192); }),
              "Wrong parser scale set. Please use setScale method to set different scale according to model dimensions (e.g. 128).");
    // No candidate: a box tensor of the wrong size is not looked at.
    EXPECT_TRUE(MediaPipeUtils::computeMediaPipePalmDetections(std::vector<float>(5), std::vector<float>(2016, -9.0f), a192,
                                                               0.5f, 0.5f, 10, 192)
                    .boxes.empty());

    // Width 0 survives, a negative one is dropped; a square past the edge is clamped to 1.
    auto out = facetest::encodePalms({{{60, 60, 0, 0, 0, 0.9f}, 500}, {{120, 60, 30, 30, 0, 0.8f}, 520},
                                      {{186, 100, 40, 40, 90, 0.7f}, 1900}},
                                     192);
    // The second palm gets its negative width after encoding. It scores 0.8, so its absence moves
    // the 0.7 palm up to position 1.
    out.boxes[18 * 520 + 2] = -30.0f;
    const auto found = MediaPipeUtils::computeMediaPipePalmDetections(out.boxes, out.scores, a192, 0.5f, 0.5f, 10, 192);
    ASSERT_EQ(found.scores.size(), 2u);
    EXPECT_NEAR(found.scores[0], 0.9f, 1e-6);
    EXPECT_EQ(found.boxes[0][2], 0.0f);
    // The square reaches 186 + 20 = 206 pixels, past the edge at 192, yet keeps its centre and its
    // full side. The tolerance of two pixels allows for corners cut to whole pixels.
    EXPECT_NEAR(found.boxes[1][0], 186.0f / 192, 2.0 / 192);
    EXPECT_NEAR(found.boxes[1][2], 40.0f / 192, 2.0 / 192);
    EXPECT_EQ(found.angles[1], 90.0f);
    auto past = facetest::encodePalms({{{190, 96, 40, 40, 0, 0.9f}, 1900}}, 192);
    // Adding 200 pixels puts the centre near 390 / 192, about 2, so the centre itself has to be
    // clamped to 1.
    past.boxes[18 * 1900 + 0] += 200.0f;  // centre far right of the image
    EXPECT_EQ(MediaPipeUtils::computeMediaPipePalmDetections(past.boxes, past.scores, a192, 0.5f, 0.5f, 10, 192).boxes.at(0)[0], 1.0f);
}

TEST(ScrfdDecoding, SizeErrors) {
    const std::vector<std::vector<float>> one{{0.9f}};
    const std::vector<std::vector<SCRFDUtils::AnchorCenter>> centre{{{0, 0}}};
    // The scores stay fixed at a single value while one other argument is varied in each call, so
    // each message can be traced to one cause. An 8 × 8 input with stride 8 has exactly one cell.
    const auto decode = [&](std::vector<std::vector<float>> boxes, std::vector<std::vector<float>> points,
                            std::vector<std::int64_t> strides, int max, std::vector<std::vector<SCRFDUtils::AnchorCenter>> centers) {
        return errorOf([&] {
            SCRFDUtils::computeScrfdDetections(boxes, one, points, strides, 8, 8, 0.5f, 0.5f, max, centers);
        });
    };
    const std::vector<float> four(4, 1.0f), ten(10, 0.0f);
    EXPECT_EQ(decode({four}, {ten}, {}, 10, centre), "SCRFD decoding requires at least one feature stride.");
    EXPECT_EQ(decode({four}, {ten}, {8}, 0, centre), "Maximum detections must be positive.");
    // The counts are listed as scores, boxes, points and anchors. The lists are checked against
    // the number of strides before their contents are looked at.
    EXPECT_EQ(decode({four}, {ten}, {8}, 10, {}), "Expected 1 per-stride score, bbox, kps and anchor vectors, got 1, 1, 1 and 0.");
    EXPECT_EQ(decode({{1, 1, 1}}, {ten}, {8}, 10, centre), "SCRFD stride 8: expected 4 bbox values for 1 scores, got 3.");
    EXPECT_EQ(decode({four}, {{1}}, {8}, 10, centre), "SCRFD stride 8: expected 10 kps values for 1 scores, got 1.");
    EXPECT_EQ(decode({four}, {ten}, {8}, 10, {{{0, 0}, {0, 0}}}),
              "SCRFD stride 8: got 1 scores but 2 anchor centers; the tensor size must match the anchor grid derived from the "
              "input size (8, 8), the stride and the number of anchors.");
    EXPECT_EQ(decode({four}, {ten}, {8}, 10, centre), "no error");
    EXPECT_EQ(errorOf([] { SCRFDUtils::distance2Bbox({{0, 0}}, {1, 2}); }),
              "Expected 4 bounding box distance values for 1 anchor centers, got 2.");
    // Landmarks are x, y pairs, so the number of values for each point must be even and above 0.
    // This is checked before the total length.
    EXPECT_EQ(errorOf([] { SCRFDUtils::distance2Kps({{0, 0}}, {1, 2}, 3); }),
              "Keypoint distance values per point must be a positive multiple of 2, got 3.");
    EXPECT_EQ(errorOf([] { SCRFDUtils::distance2Kps({{0, 0}}, {1, 2}, 4); }),
              "Expected 4 keypoint distance values for 1 anchor centers, got 2.");
    // Distances are added to the anchor in turn as x and y: 10 + 1, 20 + 2, 10 - 3 and 20 + 4.
    // Negative distances are valid, since a landmark may lie on either side of its anchor.
    EXPECT_EQ(SCRFDUtils::distance2Kps({{10, 20}}, {1, 2, -3, 4}, 4), (std::vector<float>{11, 22, 7, 24}));
}

TEST(YuNetDecoding, SizeErrorsAndEdges) {
    const auto priors = YuNetUtils::generateAnchors(320, 320);
    const std::size_t n = priors.size();
    // Takes lengths instead of data and fills the tensors with zeros, as the size checks come
    // before any score is read.
    const auto decode = [&](std::size_t loc, std::size_t conf, std::size_t iou) {
        return errorOf([&] {
            YuNetUtils::computeYuNetDetections(std::vector<float>(loc), std::vector<float>(conf), std::vector<float>(iou), priors,
                                               320, 320, 0.5f, 0.3f, 10);
        });
    };
    EXPECT_EQ(decode(14 * n + 1, 2 * n, n), "Expected 82250 loc values for 5875 candidates, got 82251.");
    EXPECT_EQ(decode(14 * n, 2 * n - 1, n), "Expected 11750 conf values for 5875 candidates, got 11749.");
    // Here the three tensors agree with one another and differ only from the prior list, as
    // happens when the input size does not belong to the network.
    EXPECT_EQ(decode(14 * (n + 1), 2 * (n + 1), n + 1),
              "Got 5876 candidates but 5875 anchors; the tensor sizes must match the anchor count derived from the input size (320, 320).");
    // With correct sizes and all scores 0 nothing passes the threshold; having no detections is a
    // normal result and not an error.
    EXPECT_EQ(decode(14 * n, 2 * n, n), "no error");

    // A face reaching past the right edge keeps its centre and width while they stay within 1.
    const auto out = facetest::encodeYuNet({faceAt(280, 100, 80, 0.9f)}, 320, 320);
    const auto faces = YuNetUtils::computeYuNetDetections(out.loc, out.conf, out.iou, priors, 320, 320, 0.5f, 0.3f, 10);
    ASSERT_EQ(faces.boxes.size(), 1u);
    // The face spans 280 to 360 pixels, so its centre is exactly on the edge at 320. Cropping the
    // box to the image would give centre 300 and width 40; the centre and the width are limited
    // separately instead.
    EXPECT_NEAR(faces.boxes[0][0], 320.0f / 320, 1e-5);
    EXPECT_NEAR(faces.boxes[0][2], 80.0f / 320, 1e-5);
}

}  // namespace
