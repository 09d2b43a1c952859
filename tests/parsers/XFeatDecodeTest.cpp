// The XFeat decoder: tensor checks, candidates of the score map, scoring and the keypoint limit,
// the numeric guards (large logits, zero or NaN descriptors), agreement with a NumPy reference,
// bilinear sampling against cv::remap and matching against cv::BFMatcher's cross-check.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ErrorText.hpp"
#include "ReferenceBytes.hpp"
#include "XFeatFrames.hpp"
#include "tavk/beta/utilities/XFeatUtils.hpp"

using namespace tavk::beta::utilities::XFeatUtils;
using parsertest::put;
using parsertest::take;
using tavk::test::errorOf;
using xfeattest::Frame;
using xfeattest::tensor;

namespace {

// A set drops the order of the keypoints, so a comparison through it checks which positions were
// kept and not how they were ranked.
std::set<std::pair<float, float>> positions(const XFeatResult& r) {
    return {r.keypoints.begin(), r.keypoints.end()};
}

}  // namespace

TEST(XFeatDecode, TensorShapesAreChecked) {
    // The largest 64-bit unsigned value. The keypoints tensor has a minimum of 64 channels but no
    // real maximum, and the error text prints the open end as this number.
    const std::string any = "18446744073709551615";
    // Each row spoils one tensor and leaves the other two acceptable, so the message can only come
    // from the check under test. The batch row, for example, supplies 128 values for (2, 1, 8, 8),
    // which rules out a value-count error.
    struct Case {
        XFeatTensor feats, keypoints, heatmaps;
        std::string error;
    };
    const std::vector<Case> cases{
        {tensor(8, 8, 8), tensor(63, 8, 8), tensor(1, 64, 64),
         "XFeat: expected a keypoints tensor with 64 to " + any + " channels, got 63 channels."},
        {tensor(8, 8, 8), tensor(65, 8, 8), tensor(2, 64, 64), "XFeat: expected a heatmaps tensor with 1 to 1 channels, got 2 channels."},
        {{std::vector<float>(64), {8, 8}}, tensor(65, 8, 8), tensor(1, 64, 64),
         "XFeat: expected a 4D (batch, channels, height, width) feats tensor, got 2 dimensions."},
        {{std::vector<float>(128), {2, 1, 8, 8}}, tensor(65, 8, 8), tensor(1, 64, 64),
         "XFeat: expected a feats tensor with batch size 1, got batch size 2."},
        {tensor(8, 8, 8), tensor(65, 8, 8), {std::vector<float>(5), {1, 1, 64, 64}},
         "XFeat: cannot interpret 5 heatmaps tensor values as shape (1, 1, 64, 64)."},
    };
    // The whole message is compared, so a change of wording in the decoder has to be repeated in
    // the table above.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { detectAndCompute(c.feats, c.keypoints, c.heatmaps, 1, 1, 64, 64, 10); }), c.error);
}

TEST(XFeatDecode, CandidatesScoresAndLimits) {
    // Equal logits everywhere: each pixel 1/65, below 0.05, so no candidate at all.
    Frame flat;
    std::fill(flat.keypoints.values.begin(), flat.keypoints.values.end(), 0.0f);
    EXPECT_FALSE(flat.detect().has_value());

    // Candidates whose scores are 0 (no reliability): a present result without keypoints.
    Frame unreliable;
    unreliable.peak(20, 20);
    std::fill(unreliable.heatmaps.values.begin(), unreliable.heatmaps.values.end(), 0.0f);
    const auto none = unreliable.detect();
    // ASSERT rather than EXPECT: the lines below dereference the optional.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->keypoints.empty());
    // The descriptor size is reported even when there is no descriptor to measure it from.
    EXPECT_EQ(none->descriptorSize, 8u);

    // A peak at (0, 0) scores -1 and is never kept; equal neighbours in one window are both kept.
    Frame corner;
    corner.peak(0, 0);
    corner.peak(12, 9);
    corner.peak(13, 9);
    const auto kept = corner.detect();
    ASSERT_TRUE(kept);
    EXPECT_EQ(positions(*kept), (std::set<std::pair<float, float>>{{12.0f, 9.0f}, {13.0f, 9.0f}}));

    // 25 candidates (one per cell of a 5 × 5 block): -10 keeps the 15 best, 5 with -10 none.
    Frame grid;
    // The remainder selects the column and the quotient the row: i = 7 puts a peak at x = 8 * 2 +
    // 3 = 19, y = 8 * 1 + 3 = 11.
    for (int i = 0; i < 25; ++i) grid.peak(8 * (i % 5) + 3, 8 * (i / 5) + 3);
    // Each reliability is the element's own index over 4096 (index 1024 gives 0.25), so the peaks
    // do not all share one score. The loop variable must stay a reference, because its address
    // yields the index.
    for (auto& v : grid.heatmaps.values) v = static_cast<float>(&v - grid.heatmaps.values.data()) / 4096.0f;
    EXPECT_EQ(grid.detect(-10)->keypoints.size(), 15u);
    EXPECT_EQ(grid.detect(4)->keypoints.size(), 4u);
    const auto all = grid.detect();
    // Best score first; equal neighbours are allowed.
    for (std::size_t i = 1; i < all->scores.size(); ++i) EXPECT_GE(all->scores[i - 1], all->scores[i]);
    Frame five;
    for (int i = 0; i < 5; ++i) five.peak(8 * i + 3, 3);
    // 5 - 10 is below zero. The limit has to empty the list inside a present result, not make the
    // result absent.
    EXPECT_TRUE(five.detect(-10)->keypoints.empty());

    // Positions are scaled to the caller's image.
    const auto scaled = detectAndCompute(corner.feats, corner.keypoints, corner.heatmaps, 10.0, 7.5, 64, 64, 10);
    // Both kept peaks lie on row 9, so y is 9 * 7.5 = 67.5 whichever of them comes first.
    EXPECT_EQ(scaled->keypoints.front().second, 67.5f);
}

TEST(XFeatDecode, LargeLogitsAndDegenerateDescriptorsStayFinite) {
    // Logits far beyond exp's range: the peak is still found (the cell maximum is subtracted).
    Frame large;
    // Adding one constant to every logit leaves the softmax unchanged, but exp(1000) overflows
    // even a double, and infinity divided by infinity would be NaN.
    for (auto& v : large.keypoints.values) v += 1000.0f;
    // Set after the shift, so that this logit is not raised by the extra 1000.
    large.peak(20, 30, 1100.0f);
    const auto found = large.detect();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->keypoints.size(), 1u);
    EXPECT_EQ(found->keypoints.front(), (std::pair<float, float>{20.0f, 30.0f}));
    EXPECT_FALSE(std::isnan(found->scores.front()));

    // An all-zero descriptor map gives zero descriptors, not NaN; a NaN feature drops its keypoint.
    Frame zero;
    zero.peak(20, 30);
    std::fill(zero.feats.values.begin(), zero.feats.values.end(), 0.0f);
    const auto zeros = zero.detect();
    ASSERT_EQ(zeros->keypoints.size(), 1u);
    for (const double v : zeros->descriptors) EXPECT_EQ(v, 0.0);
    // Channel 3, row 3, column 2 of the 8 × 8 map; in cells the keypoint lies at 20 / 8 = 2.5
    // across and 30 / 8 = 3.75 down. One NaN channel is enough to drop it.
    zero.feats.values[3 * 64 + 3 * 8 + 2] = std::numeric_limits<float>::quiet_NaN();  // next to (20, 30)
    EXPECT_TRUE(zero.detect()->keypoints.empty());
}

TEST(XFeatDecode, AgreesWithTheNumPyReference) {
    std::mt19937 random(132);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 3; ++round) {
        const std::uint32_t cf = 16, hk = 6, wk = 10, inW = 80, inH = 48;
        // Round 2 halves the reliability map to 24 × 40 while the input stays 48 × 80, so the
        // decoder has to rescale positions when it reads the map.
        const std::uint32_t hh = round == 2 ? 24 : 48, wh = round == 2 ? 40 : 80;  // a coarser reliability map too
        XFeatTensor feats = tensor(cf, hk, wk), keypoints = tensor(65, hk, wk), heatmaps = tensor(1, hh, wh);
        for (auto& v : feats.values) v = normal(random);
        for (auto& v : keypoints.values) v = normal(random);
        for (auto& v : heatmaps.values) v = unit(random);
        // Round 1 takes the negative form of the limit, which leaves out the 3 weakest keypoints
        // instead of capping the count at 40.
        const std::int32_t limit = round == 1 ? -3 : 40;
        const double sx = 8.0, sy = 10.0;
        std::string input;
        // The stream carries no field names, so the order of these writes is the contract with the
        // script: sizes, limit, scales, then the three tensors.
        for (const std::uint32_t v : {cf, hk, wk, 65u, hk, wk, hh, wh, inW, inH}) put(input, v);
        put(input, limit);
        put(input, sx);
        put(input, sy);
        for (const auto* t : {&feats, &keypoints, &heatmaps})
            for (const float v : t->values) put(input, v);
        const std::string expected = parsertest::reference("xfeat_reference.py", {}, input);

        const auto result = detectAndCompute(feats, keypoints, heatmaps, sx, sy, inW, inH, limit);
        std::size_t at = 0;
        // The reply is read strictly in sequence through the shared offset: the count, then x, y,
        // score and cf descriptor values for each keypoint. Skipping or reordering a read would
        // shift all later ones.
        const auto count = take<std::uint32_t>(expected, at);
        ASSERT_NE(count, 0xFFFFFFFFu);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->keypoints.size(), count) << "round " << round;
        // Guards against an agreement that holds only because there was almost nothing to compare.
        ASSERT_GT(count, 5u);
        for (std::size_t k = 0; k < count; ++k) {
            // Positions are whole pixels times 8 or 10, which float holds exactly, so they are
            // compared without a tolerance. Scores get a relative one and descriptors an absolute
            // one.
            EXPECT_EQ(result->keypoints[k].first, take<float>(expected, at)) << k;
            EXPECT_EQ(result->keypoints[k].second, take<float>(expected, at)) << k;
            const float score = take<float>(expected, at);
            EXPECT_NEAR(result->scores[k], score, 1e-5f * score) << k;
            for (std::size_t c = 0; c < cf; ++c) EXPECT_NEAR(result->descriptors[k * cf + c], take<double>(expected, at), 1e-5);
        }
    }
}

TEST(XFeatDecode, SamplingAgreesWithRemap) {
    std::mt19937 random(9);
    // The grid range exceeds [-1, 1] on purpose, so some samples fall partly or wholly outside the
    // plane.
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), grid(-1.2f, 1.2f);
    cv::Mat plane(13, 17, CV_32F);
    // Values in [0, 1) limit the change between neighbouring pixels to 1, so a coordinate that is
    // off by 1/32 pixel moves the sample by at most about 1/32 per axis. The tolerance below
    // relies on this.
    for (int r = 0; r < plane.rows; ++r)
        for (int c = 0; c < plane.cols; ++c) plane.at<float>(r, c) = unit(random);
    cv::Mat mapX(1, 200, CV_32F), mapY(1, 200, CV_32F);
    std::vector<double> ours;
    for (int i = 0; i < 200; ++i) {
        const double gx = grid(random), gy = grid(random);
        // Here -1 and 1 are the outer edges of the border pixels, not their centres: with 17
        // columns, gx = -1 maps to -0.5, 0 to 8 and 1 to 16.5.
        mapX.at<float>(0, i) = static_cast<float>(((gx + 1) * plane.cols - 1) / 2);
        mapY.at<float>(0, i) = static_cast<float>(((gy + 1) * plane.rows - 1) / 2);
        ours.push_back(sampleBilinear(plane.ptr<float>(), plane.rows, plane.cols, gx, gy));
    }
    cv::Mat theirs;
    // Pixels outside the plane count as 0, so samples near the edge fade out instead of repeating
    // the border.
    cv::remap(plane, theirs, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    // remap weighs with 1/32-pixel fixed-point steps.
    for (int i = 0; i < 200; ++i) EXPECT_NEAR(ours[i], theirs.at<float>(0, i), 2.0 / 32) << i;
}

TEST(XFeatMatch, MutualNearestNeighboursAgreeWithBFMatcherCrossCheck) {
    std::mt19937 random(16);
    std::normal_distribution<float> normal;
    const int d = 64, nr = 300, nt = 420;
    auto randomResult = [&](int n) {
        XFeatResult r;
        r.descriptorSize = d;
        for (int i = 0; i < n; ++i) {
            // The x coordinate stores the descriptor's index, which lets the test read index pairs
            // back from the matched points.
            r.keypoints.emplace_back(static_cast<float>(i), static_cast<float>(n));
            std::vector<double> v(d);
            double norm = 0;
            for (auto& x : v) {
                x = normal(random);
                norm += x * x;
            }
            // Rounded through float because OpenCV receives float rows; otherwise the two matchers
            // could rank near ties differently.
            for (auto& x : v) r.descriptors.push_back(static_cast<double>(static_cast<float>(x / std::sqrt(norm))));
        }
        return r;
    };
    auto reference = randomResult(nr), target = randomResult(nt);
    // Half the targets are noisy copies of references, so there are many true pairs.
    for (int i = 0; i < nr / 2; ++i)
        for (int k = 0; k < d; ++k) target.descriptors[(2 * i) * d + k] = reference.descriptors[i * d + k] + 0.05 * normal(random);
    // The noise changed the lengths. With unit vectors the squared L2 distance is 2 - 2 * dot, so
    // the smallest distance and the highest similarity pick the same neighbour; without this step
    // the two matchers could disagree.
    for (int i = 0; i < nt; ++i) {
        double norm = 0;
        for (int k = 0; k < d; ++k) norm += target.descriptors[i * d + k] * target.descriptors[i * d + k];
        for (int k = 0; k < d; ++k) target.descriptors[i * d + k] /= std::sqrt(norm);
    }
    // No cosine lies below -1, so this floor rejects nothing and only the mutual choice filters.
    const auto matches = matchResults(reference, target, -1.0);

    auto matrix = [&](const XFeatResult& r) {
        cv::Mat m(static_cast<int>(r.keypoints.size()), d, CV_32F);
        for (int i = 0; i < m.rows; ++i)
            for (int k = 0; k < d; ++k) m.at<float>(i, k) = static_cast<float>(r.descriptors[i * d + k]);
        return m;
    };
    std::vector<cv::DMatch> cvMatches;
    // The second argument turns on the cross-check: a pair is returned only if each side is the
    // other's nearest.
    cv::BFMatcher(cv::NORM_L2, true).match(matrix(reference), matrix(target), cvMatches);
    std::set<std::pair<float, float>> theirs;
    for (const auto& m : cvMatches) theirs.insert({static_cast<float>(m.queryIdx), static_cast<float>(m.trainIdx)});
    std::set<std::pair<float, float>> ours;
    for (std::size_t i = 0; i < matches.referencePoints.size(); ++i)
        ours.insert({matches.referencePoints[i].first, matches.targetPoints[i].first});
    EXPECT_EQ(ours, theirs);
    // Noise of 0.05 on 64 components has a length near 0.4, so a copy keeps a cosine of about 1 /
    // sqrt(1.16) = 0.93 with its reference, far above that of unrelated random vectors.
    EXPECT_GE(ours.size(), static_cast<std::size_t>(nr / 2));

    // A similarity floor keeps only the close pairs.
    EXPECT_LT(matchResults(reference, target, 0.9).referencePoints.size(), ours.size());
}

TEST(XFeatMatch, EdgeCasesOfMatching) {
    XFeatResult a;
    a.descriptorSize = 2;
    a.keypoints = {{0, 0}, {1, 1}};
    // Two unit rows stored flat, (1, 0) and (0.8, 0.6). Their similarities to the target (1, 0)
    // are 1 and 0.8.
    a.descriptors = {1, 0, 0.8, 0.6};
    XFeatResult b;
    b.descriptorSize = 2;
    b.keypoints = {{5, 5}};
    b.descriptors = {1, 0};
    // Both references prefer the one target; it prefers reference 0.
    const auto one = matchResults(a, b, -1.0);
    ASSERT_EQ(one.referencePoints.size(), 1u);
    EXPECT_EQ(one.referencePoints[0], (std::pair<float, float>{0, 0}));

    // A NaN descriptor row does not capture the target.
    XFeatResult nan = a;
    // Comparisons with NaN are false, so a NaN taken as the first best value would never be
    // replaced. Row 1 equals the target and must win.
    nan.descriptors = {std::numeric_limits<double>::quiet_NaN(), 0, 1, 0};
    const auto clean = matchResults(nan, b, -1.0);
    ASSERT_EQ(clean.referencePoints.size(), 1u);
    EXPECT_EQ(clean.referencePoints[0], (std::pair<float, float>{1, 1}));

    XFeatResult empty;
    empty.descriptorSize = 2;
    EXPECT_EQ(errorOf([&] { matchResults(a, empty, -1.0); }),
              "XFeat: cannot match results with no keypoints, got 2 reference keypoints and 0 target keypoints.");
    XFeatResult wide = b;
    wide.descriptorSize = 1;
    // Shortened together with the size, so that one keypoint still has exactly descriptorSize
    // values and only the size mismatch is left to report.
    wide.descriptors = {1};
    EXPECT_EQ(errorOf([&] { matchResults(a, wide, -1.0); }),
              "XFeat: cannot match results with different descriptor sizes, got 2 and 1.");

    const auto message = createTrackedFeaturesMessage({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}});
    ASSERT_EQ(message->trackedFeatures.size(), 4u);
    const std::vector<std::uint32_t> ids{message->trackedFeatures[0].id, message->trackedFeatures[1].id,
                                         message->trackedFeatures[2].id, message->trackedFeatures[3].id};
    // Each pair yields two neighbouring features with one id, the reference point first and then
    // its target. Feature 1 is therefore the target of pair 0, at (5, 6) with age 1.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(message->trackedFeatures[1].age, 1u);
    EXPECT_EQ(message->trackedFeatures[1].position.x, 5.0f);
    EXPECT_FALSE(message->trackedFeatures[1].position.hasNormalized);
    EXPECT_EQ(errorOf([] { createTrackedFeaturesMessage({{{1, 2}}, {}}); }),
              "The number of reference points and target points should be the same.");
}
