// The M-LSD line and text-box decoders: worked examples, thresholds, the values that are
// dropped instead of failing, and agreement with NumPy/OpenCV reference scripts on random maps.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/LibraryLogCapture.hpp"
#include "ReferenceBytes.hpp"
#include "tavk/beta/utilities/MLSDUtils.hpp"
#include "tavk/beta/utilities/PPTextUtils.hpp"

using namespace tavk::beta::utilities;

namespace {

// Runs the callable and hands back the text of what it throws, so a test can compare a whole error
// message with one EXPECT_EQ. A call that does not throw gives "<no error>", which then shows up
// in the failed comparison. Only exceptions derived from std::exception are caught.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

using parsertest::put;
using parsertest::reference;
using parsertest::take;

// ---- M-LSD ----

// tpMap (1, 5, 2, 2), displacements at cell 0 of (-0.5, 0.25, 1.0, 0.25).
struct WorkedExample {
    // The layout is channel first, so channel c of cell i sits at index c * 4 + i. Indices 4, 8,
    // 12 and 16 are therefore channels 1 to 4 of cell 0, and every other cell keeps zero
    // displacement.
    std::vector<float> tpMap = std::vector<float>(20, 0.0f);
    std::vector<std::uint64_t> shape{1, 5, 2, 2};
    std::vector<float> heat{0.9f, 0.2f, 0.8f, 0.05f};
    WorkedExample() {
        tpMap[4] = -0.5f;
        tpMap[8] = 0.25f;
        tpMap[12] = 1.0f;
        tpMap[16] = 0.25f;
    }
};

// With topK 2 the cells scoring 0.9 and 0.8 are the candidates. Cell 0 lies at the origin, so its
// ends are (-0.5, 0.25) and (1.0, 0.25), and each coordinate comes out halved for this 2 × 2 map
// with a 4 × 4 input. The start x stays negative at -0.25 rather than being pulled to 0.
TEST(MlsdLines, WorkedExampleGivesTheFirstSegmentUnclipped) {
    WorkedExample ex;
    const auto lines = MLSDUtils::computeMlsdLines(ex.tpMap, ex.shape, ex.heat, 2, 0.1f, 0.5f, 4, 4);
    ASSERT_EQ(lines.lines.size(), 1u);  // cell 2's segment has length 0
    EXPECT_EQ(lines.lines[0], (std::array<float, 4>{-0.25f, 0.125f, 0.5f, 0.125f}));
    EXPECT_EQ(lines.scores[0], 0.9f);
    const auto message = MLSDUtils::createLinesMessage(lines);
    ASSERT_EQ(message->lines.size(), 1u);
    EXPECT_EQ(message->lines[0].startPoint.x, -0.25f);
    EXPECT_EQ(message->lines[0].endPoint.y, 0.125f);
    EXPECT_EQ(message->lines[0].confidence, 0.9f);
}

// Values equal to a threshold must be rejected, so each of the first two calls sets one limit to
// exactly what the segment has and leaves the other one loose.
TEST(MlsdLines, ThresholdsAreStrict) {
    WorkedExample ex;
    // The segment's length is exactly 1.5 and its score 0.9.
    EXPECT_TRUE(MLSDUtils::computeMlsdLines(ex.tpMap, ex.shape, ex.heat, 2, 0.1f, 1.5f, 4, 4).lines.empty());
    EXPECT_TRUE(MLSDUtils::computeMlsdLines(ex.tpMap, ex.shape, ex.heat, 2, 0.9f, 0.5f, 4, 4).lines.empty());
    // Asking for 100 candidates from a heat map of 4 is allowed and simply considers all of them.
    // The cell scoring 0.2 also passes the score limit here, but its zero length still removes it.
    EXPECT_EQ(MLSDUtils::computeMlsdLines(ex.tpMap, ex.shape, ex.heat, 100, 0.1f, 0.5f, 4, 4).lines.size(), 1u);
    // The first 20 values are the worked example and the last 4 form a sixth channel of sevens.
    // The result must not change, so channels beyond the fifth are ignored.
    std::vector<float> sixChannels(24, 7.0f);
    std::copy(ex.tpMap.begin(), ex.tpMap.end(), sixChannels.begin());
    EXPECT_EQ(MLSDUtils::computeMlsdLines(sixChannels, {1, 6, 2, 2}, ex.heat, 2, 0.1f, 0.5f, 4, 4).lines.size(), 1u);
}

// Every case departs from the worked example in just the argument its message is about. Keep it
// that way when adding one, because the expected text also depends on which check is reached
// first.
TEST(MlsdLines, Errors) {
    WorkedExample ex;
    const struct {
        std::vector<float> tpMap;
        std::vector<std::uint64_t> shape;
        std::vector<float> heat;
        int topK;
        std::uint32_t width;
        std::string text;
    } cases[] = {
        {ex.tpMap, {5, 2, 2}, ex.heat, 2, 4, "Invalid shape of the tpMap tensor. Should be 4D."},
        {{}, {0, 5, 2, 2}, ex.heat, 2, 4, "Expected a tpMap tensor with at least one batch entry, got batch size 0."},
        {ex.tpMap, {1, 4, 2, 2}, ex.heat, 2, 4,
         "Expected a tpMap tensor with at least 5 channels (1 center + 4 displacement), got 4 channels."},
        {std::vector<float>(19), ex.shape, ex.heat, 2, 4, "Cannot interpret 19 tpMap values as shape (1, 5, 2, 2)."},
        {ex.tpMap, ex.shape, ex.heat, 2, 0, "Input size must be greater than 0."},
        {ex.tpMap, ex.shape, ex.heat, 0, 4, "topk_n must be a positive integer."},
        {ex.tpMap, ex.shape, {}, 2, 4, "Expected a non-empty heat tensor."},
        {ex.tpMap, ex.shape, {0.1f, 0.1f, 0.1f, 0.1f, 0.9f}, 2, 4,
         "Heat map index 4 maps to row 2 outside the tpMap spatial shape (2, 2)."},
    };
    // In the last case the best score is at heat index 4, and with a map width of 2 that gives row
    // 4 / 2 = 2, while only rows 0 and 1 exist.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { MLSDUtils::computeMlsdLines(c.tpMap, c.shape, c.heat, c.topK, 0.1f, 0.5f, c.width, 4); }),
                  c.text);
    }
}

// Scores slightly outside [0, 1] are clipped and kept, while those further out, and NaN, remove
// only their own line. Of the seven inputs, 1.05, -0.05 and 0.5 survive, in that order.
TEST(MlsdLines, NearRangeScoresAreClippedAndWildOnesDroppedAlone) {
    LibraryLogCapture log;
    MLSDUtils::MlsdLines lines;
    for (const float score : {1.05f, -0.05f, 1.2f, 0.5f, 1.1f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        // The score doubles as the end x coordinate, which marks each line so that a surviving one
        // can be traced back to its input. This is how the 0.5 line is recognised after the line
        // before it was dropped.
        lines.lines.push_back({0.0f, 0.0f, score, 1.0f});
        lines.scores.push_back(score);
    }
    const auto message = MLSDUtils::createLinesMessage(lines);
    ASSERT_EQ(message->lines.size(), 3u);
    EXPECT_EQ(message->lines[0].confidence, 1.0f);
    EXPECT_EQ(message->lines[1].confidence, 0.0f);
    EXPECT_EQ(message->lines[2].confidence, 0.5f);
    EXPECT_EQ(message->lines[2].endPoint.x, 0.5f);
    const auto text = log.text();
    // Exactly two notices are expected, one for 1.05 and one for -0.05. The score 0.5 needs no
    // clipping, and dropped lines must not be reported as clipped.
    std::size_t clipped = 0;
    for (auto at = text.find("info Confidence value was clipped to [0, 1]."); at != std::string::npos;
         at = text.find("info Confidence value was clipped to [0, 1].", at + 1))
        ++clipped;
    EXPECT_EQ(clipped, 2u);
    EXPECT_TRUE(log.contains("warning Line 2 dropped"));
    EXPECT_TRUE(log.contains("warning Line 4 dropped"));  // single-precision 1.1 lies above the double 1.1
    // This alters the shared input, so it has to stay the last step of the test. Removing one
    // score leaves 6 scores for 7 lines, which is an error for the whole call rather than a
    // dropped line.
    EXPECT_EQ(errorOf([&] {
                  lines.scores.pop_back();
                  MLSDUtils::createLinesMessage(lines);
              }),
              "Scores should have same length as lines, got 6 and 7.");
}

// Each round feeds identical bytes to the decoder and to the Python script and compares the
// results position by position. With many tied scores this also fixes the order in which equal
// candidates are picked, not only which segments are found.
TEST(MlsdLines, EqualsTheNumPyReferenceOnRandomOutputsWithTies) {
    std::mt19937 random(64);
    for (int round = 0; round < 12; ++round) {
        const std::uint32_t h = 8 + random() % 24, w = 8 + random() % 24;
        // A sixth channel and a second batch entry appear at random, yet the heat map always
        // covers a single h × w plane. Both sides must cope with the surplus data in the same way.
        const std::uint32_t channels = 5 + random() % 2, batch = 1 + random() % 2;
        std::vector<float> tpMap(static_cast<std::size_t>(batch) * channels * h * w);
        std::normal_distribution<float> displacement(0.0f, 6.0f);
        for (auto& v : tpMap) v = displacement(random);
        std::vector<float> heat(static_cast<std::size_t>(h) * w);
        // Few distinct values, so many ties; now and then scores just outside [0, 1].
        for (auto& v : heat) v = static_cast<float>(random() % 12) / 10.0f - (round % 3 == 0 ? 0.05f : 0.0f);
        // Every fourth round asks for five more candidates than there are cells. The other rounds
        // ask for 1 to 60, which is always fewer than the minimum of 8 * 8 = 64 cells.
        const int topK = round % 4 == 0 ? static_cast<int>(heat.size() + 5) : 1 + static_cast<int>(random() % 60);
        const float scoreThreshold = 0.1f * static_cast<float>(random() % 5), distance = static_cast<float>(random() % 8);
        // The input size is up to 6 pixels more than twice the map size, so the scaling is usually
        // not a round factor and rounding differences can show.
        const std::uint32_t inW = 2 * w + random() % 7, inH = 2 * h + random() % 7;

        // The script reads a plain byte stream, so the order and the width of these fields are a
        // contract with mlsd_reference.py. The casts pin each number to 32 bits, and the two
        // arrays follow without lengths because the header already gives them.
        std::string input;
        for (const std::uint32_t d : {batch, channels, h, w, static_cast<std::uint32_t>(heat.size())}) put(input, d);
        put(input, static_cast<std::int32_t>(topK));
        put(input, scoreThreshold);
        put(input, distance);
        put(input, inW);
        put(input, inH);
        input.append(reinterpret_cast<const char*>(tpMap.data()), tpMap.size() * 4);
        input.append(reinterpret_cast<const char*>(heat.data()), heat.size() * 4);
        const auto expected = reference("mlsd_reference.py", {}, input);

        LibraryLogCapture quiet;
        const auto lines = MLSDUtils::computeMlsdLines(tpMap, {batch, channels, h, w}, heat, topK, scoreThreshold, distance, inW, inH);
        const auto message = MLSDUtils::createLinesMessage(lines);
        std::size_t at = 0;
        const auto count = take<std::uint32_t>(expected, at);
        // Floats are compared for exact equality, with no tolerance. The count is asserted first
        // because the loop below reads five floats from the reply for each line of the message.
        ASSERT_EQ(message->lines.size(), count) << "round " << round;
        for (const auto& line : message->lines) {
            for (const float v : {line.startPoint.x, line.startPoint.y, line.endPoint.x, line.endPoint.y, line.confidence}) {
                ASSERT_EQ(v, take<float>(expected, at)) << "round " << round;
            }
        }
    }
}

// ---- text boxes ----

std::vector<float> blank(int h, int w) {
    return std::vector<float>(static_cast<std::size_t>(h) * w, 0.0f);
}

// Paints a rectangle into a row-major map. There is no bounds check, so the rectangle must lie
// fully inside the map: a column beyond w would land in the next row.
void fill(std::vector<float>& map, int w, cv::Rect r, float value) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) map[static_cast<std::size_t>(y) * w + x] = value;
}

// Both channel-first and channel-last maps are accepted, so the size-1 dimension may be second or
// last. The cases cover a wrong rank, a batch of 2, no single channel in either place, and one
// value too few for 4 * 4 = 16.
TEST(TextBoxes, ShapeErrors) {
    const struct {
        std::vector<std::uint64_t> shape;
        std::size_t values;
        std::string text;
    } cases[] = {
        {{1, 4, 4}, 16, "Predictions should be 4D array of shape (1, 1, H, W) or (1, H, W, 1), got (1, 4, 4)."},
        {{2, 1, 4, 4}, 32, "Predictions should be either (1, 1, H, W) or (1, H, W, 1), got (2, 1, 4, 4)."},
        {{1, 2, 4, 3}, 24, "Predictions should be either (1, 1, H, W) or (1, H, W, 1), got (1, 2, 4, 3)."},
        {{1, 1, 4, 4}, 15, "Cannot interpret 15 prediction values as a probability map of shape (1, 1, 4, 4)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { PPTextUtils::parsePaddleDetectionOutputs(std::vector<float>(c.values), c.shape, 0.25f, 0.5f, 10); }),
                  c.text);
    }
    // A valid channel-last shape over an all-zero map is not an error. It just yields no boxes.
    EXPECT_TRUE(PPTextUtils::parsePaddleDetectionOutputs(blank(16, 16), {1, 16, 16, 1}, 0.25f, 0.5f, 10).boxes.empty());
}

// A region of w × h pixels dilates to (w+2) × (h+2); its traced contour and rectangle have
// sides (w+1) and (h+1).
TEST(TextBoxes, SideAndScoreLimits) {
    const int h = 40, w = 60;
    auto map = blank(h, w);
    fill(map, w, {10, 10, 20, 7}, 0.9f);  // rectangle 21 × 8: the smaller side is exactly 8
    const auto found = PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, 0.5f, 10);
    ASSERT_EQ(found.boxes.size(), 1u);
    EXPECT_EQ(found.angles[0], 0.0f);
    EXPECT_GT(found.scores[0], 0.5f);
    map = blank(h, w);
    fill(map, w, {10, 10, 20, 6}, 0.9f);  // 21 × 7
    EXPECT_TRUE(PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, 0.5f, 10).boxes.empty());
    map = blank(h, w);
    fill(map, w, {10, 10, 20, 7}, 0.9f);
    // The score is a mean in double precision: a threshold just below it passes, one just above it does not.
    EXPECT_EQ(PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, std::nextafter(found.scores[0], 0.0f), 10).boxes.size(), 1u);
    EXPECT_TRUE(PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, std::nextafter(found.scores[0], 2.0f), 10)
                    .boxes.empty());
}

// The score limit is 0 so that only the cap can remove a region. With room for 2, the region of
// area 90 has to go.
TEST(TextBoxes, MaxDetectionsKeepsTheLargestRegions) {
    const int h = 60, w = 200;
    auto map = blank(h, w);
    fill(map, w, {10, 10, 10, 9}, 0.9f);   // contour area 11 × 10 = 110
    fill(map, w, {60, 10, 9, 9}, 0.8f);    // 10 × 10 = 100
    fill(map, w, {120, 10, 8, 9}, 0.7f);   // 9 × 10 = 90
    EXPECT_EQ(PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, 0.0f, 10).boxes.size(), 3u);
    const auto top2 = PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, 0.0f, 2);
    ASSERT_EQ(top2.boxes.size(), 2u);
    // Element 0 of a box is its centre x as a fraction of the width, hence the multiplication. The
    // order of the boxes is not part of this check, so the centres are sorted first.
    std::vector<float> centres{top2.boxes[0][0] * w, top2.boxes[1][0] * w};
    std::sort(centres.begin(), centres.end());
    // The first region covers columns 10 to 19 and dilates to 9 to 20, whose middle is 14.5. The
    // second covers 60 to 68, dilates to 59 to 69 and is centred on 64.
    EXPECT_FLOAT_EQ(centres[0], 14.5f);
    EXPECT_FLOAT_EQ(centres[1], 64.0f);
}

TEST(TextBoxes, WholeMapRegionIsClampedToOne) {
    const int h = 32, w = 32;
    std::vector<float> map(h * w, 0.9f);
    const auto found = PPTextUtils::parsePaddleDetectionOutputs(map, {1, 1, h, w}, 0.25f, 0.5f, 10);
    ASSERT_EQ(found.boxes.size(), 1u);
    // Elements 2 and 3 are the width and height as fractions of the map. A contour over columns 0
    // to 31 is only 31 long, or about 0.97 of the map, so the full 1.0 is reached by growing the
    // box and then limiting it.
    EXPECT_EQ(found.boxes[0][2], 1.0f);
    EXPECT_EQ(found.boxes[0][3], 1.0f);
    EXPECT_EQ(found.angles[0], 0.0f);
}

// Float addition is not associative, so an exact match requires the same grouping of terms as
// NumPy. The sizes sit on and around 8, 128 and 8192, where the way of grouping changes, and
// include the empty array.
TEST(TextBoxes, PairwiseSumEqualsNumPy) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
    // Up to 8192 values the reference is np.sum itself; above, its halving over np.sum blocks.
    const std::vector<std::uint32_t> sizes{0, 1, 7, 8, 9, 127, 128, 129, 1000, 8191, 8192, 8193, 20000, 100003};
    std::vector<std::vector<float>> arrays;
    std::string input;
    for (const auto n : sizes) {
        std::vector<float> values(n);
        // Mixing values near 1000 with others a thousand times smaller makes the rounding depend
        // on the order of addition, so a wrong grouping is likely to show.
        for (auto& v : values) v = spread(random) * (random() % 2 ? 1.0f : 1e-3f);
        put(input, n);
        input.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
        arrays.push_back(std::move(values));
    }
    const auto expected = reference("pptext_reference.py", {"sum"}, input);
    std::size_t at = 0;
    for (const auto& values : arrays) EXPECT_EQ(PPTextUtils::pairwiseSum(values.data(), values.size()), take<float>(expected, at)) << values.size();
}

// Rotated bright rectangles with noise on maps of more than 8192 cells, so the halving above
// NumPy's block size is exercised; degenerate one-pixel lines come and go with the noise.
TEST(TextBoxes, EqualTheOpenCvReferenceOnRandomMaps) {
    std::mt19937 random(112);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 10; ++round) {
        // The smallest possible map has 90 * 100 = 9000 cells, which keeps every round above 8192.
        const int h = 90 + static_cast<int>(random() % 60), w = 100 + static_cast<int>(random() % 80);
        cv::Mat map(h, w, CV_32FC1);
        // The background noise stays at or below 0.3, the mask threshold used later, while the
        // region pixels start at 0.4. The two therefore never mix.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) map.at<float>(y, x) = unit(random) * 0.3f;
        const int regions = 2 + static_cast<int>(random() % 8);
        for (int r = 0; r < regions; ++r) {
            const cv::RotatedRect rect({unit(random) * w, unit(random) * h}, {8 + unit(random) * 40, 4 + unit(random) * 16},
                                       unit(random) * 180 - 90);
            cv::Point2f corners[4];
            rect.points(corners);
            std::vector<cv::Point> polygon(corners, corners + 4);
            // The shape goes into a separate mask first so that each covered pixel can get its own
            // random brightness. Centres may fall close to the border, in which case only the part
            // inside the map is painted, and later regions overwrite earlier ones.
            cv::Mat region = cv::Mat::zeros(h, w, CV_8UC1);
            cv::fillConvexPoly(region, polygon, 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (region.at<std::uint8_t>(y, x)) map.at<float>(y, x) = 0.4f + unit(random) * 0.6f;
        }
        const float maskThreshold = 0.3f, confidence = 0.2f + 0.1f * static_cast<float>(round % 5);
        // Rounds 0, 3, 6 and 9 allow only two boxes, which makes the choice of regions matter. The
        // limit of 100 is far above the at most 9 rectangles drawn.
        const std::int32_t maxDetections = round % 3 == 0 ? 2 : 100;
        std::vector<float> values(map.begin<float>(), map.end<float>());

        std::string input;
        put(input, static_cast<std::uint32_t>(h));
        put(input, static_cast<std::uint32_t>(w));
        put(input, maskThreshold);
        put(input, confidence);
        put(input, maxDetections);
        input.append(reinterpret_cast<const char*>(values.data()), values.size() * 4);
        const auto expected = reference("pptext_reference.py", {"boxes"}, input);

        LibraryLogCapture quiet;
        const auto found = PPTextUtils::parsePaddleDetectionOutputs(
            values, {1, 1, static_cast<std::uint64_t>(h), static_cast<std::uint64_t>(w)}, maskThreshold, confidence, maxDetections);
        std::size_t at = 0;
        ASSERT_EQ(found.boxes.size(), take<std::uint32_t>(expected, at)) << "round " << round;
        for (std::size_t i = 0; i < found.boxes.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                // Each take moves the read position forward, so the value is stored once and then
                // used in both the comparison and the message. The reply holds four box values,
                // then the angle, then the score for each box.
                const float want = take<float>(expected, at);
                ASSERT_EQ(found.boxes[i][k], want) << "round " << round << " box " << i << " value " << k << " differs by "
                                                   << (found.boxes[i][k] - want);
            }
            ASSERT_EQ(found.angles[i], take<float>(expected, at)) << "round " << round << " box " << i;
            ASSERT_EQ(found.scores[i], take<float>(expected, at)) << "round " << round << " box " << i;
        }
    }
}

TEST(TextBoxes, DegenerateRectangleIsSkippedNotFatal) {
    // A one-pixel-wide line dilates to a 3-wide band; only a zero-length side fails the order
    // check, which minAreaRect gives for collinear points: reach it through computeOrderedBox.
    EXPECT_EQ(errorOf([] { PPTextUtils::computeOrderedBox({{0, 0}, {0, 5}, {0, 9}}); }).rfind("Corners must be ordered", 0), 0u);
    // An ordinary 10 × 4 rectangle comes back with its own size and angle 0, so this step neither
    // grows nor normalises the box.
    const auto box = PPTextUtils::computeOrderedBox({{0, 0}, {10, 0}, {10, 4}, {0, 4}});
    EXPECT_EQ(box.width, 10.0f);
    EXPECT_EQ(box.height, 4.0f);
    EXPECT_EQ(box.angle, 0.0f);
}

}  // namespace
