// The FastSAM decoder: candidate caps, class-aware suppression with its pixel convention, the
// whole-image rule, masks and prompts, merging into one index mask, and agreement with a NumPy
// reference on random outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ErrorText.hpp"
#include "support/LibraryLogCapture.hpp"
#include "ReferenceBytes.hpp"
#include "tavk/beta/utilities/FastSAMUtils.hpp"

using namespace tavk::beta::utilities::FastSAMUtils;
using parsertest::put;
using parsertest::take;
using tavk::test::errorOf;

namespace {

/// A YOLO output of one level: every cell empty (objectness 0) until set.
struct Level {
    std::uint64_t height, width;
    int classes;
    ShapedTensorData tensor;
    Level(std::uint64_t h, std::uint64_t w, int n) : height(h), width(w), classes(n) {
        tensor.shape = {1, static_cast<std::uint64_t>(n + 5), h, w};
        tensor.values.assign((n + 5) * h * w, 0.0f);
    }
    float& at(std::uint64_t channel, std::uint64_t row, std::uint64_t column) {
        return tensor.values[(channel * height + row) * width + column];
    }
    /// A box `half` cells to each side of the cell centre.
    void cell(std::uint64_t row, std::uint64_t column, float half, float objectness, int cls, float score) {
        for (std::uint64_t k = 0; k < 4; ++k) at(k, row, column) = half;
        at(4, row, column) = objectness;
        at(5 + cls, row, column) = score;
    }
};

std::vector<ShapedTensorData> yoloOf(Level& l0, int classes = 1) {
    return {l0.tensor, Level(1, 1, classes).tensor, Level(1, 1, classes).tensor};
}

ShapedTensorData planes(std::uint64_t channels, std::uint64_t h, std::uint64_t w, float value) {
    return {std::vector<float>(channels * h * w, value), {1, channels, h, w}};
}

}  // namespace

TEST(FastSAMDecode, CandidateFiltersAndCaps) {
    Level two(2, 2, 1);
    EXPECT_EQ(errorOf([&] { decodeFastsamOutput({two.tensor, two.tensor}, 16, 16, 0.5f, 0.5f, 1); }),
              "Number of `strides` must match number of YOLO outputs. Got 3 strides for 2 outputs.");
    EXPECT_EQ(errorOf([&] { decodeFastsamOutput(yoloOf(two), 16, 16, 0.5f, 0.5f, 2); }),
              "FastSAM YOLO output at index 0 has 6 channels, expected numClasses + 5 = 7.");

    // Threshold 0: objectness exactly 0 is not above it; class scores must be above it too.
    Level zero(2, 2, 1);
    zero.cell(0, 0, 0.2f, 0.0f, 0, 0.9f);
    zero.cell(1, 1, 0.2f, 0.1f, 0, 0.9f);
    zero.cell(0, 1, 0.2f, 0.1f, 0, 0.0f);
    const auto kept = decodeFastsamOutput(yoloOf(zero), 16, 16, 0.0f, 0.5f, 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0][8], 1.0);
    EXPECT_EQ(kept[0][9], 1.0);

    // 4000 candidates, all objectness 1.0, class scores falling in reading order, boxes apart:
    // no objectness cap, so the score cap keeps the first 3000 read and suppression the best 300.
    Level many(50, 80, 1);
    for (std::uint64_t r = 0; r < 50; ++r)
        for (std::uint64_t c = 0; c < 80; ++c)
            many.cell(r, c, 0.1f, 1.0f, 0, 0.99f - static_cast<float>(r * 80 + c) * 1e-4f);
    const auto best = decodeFastsamOutput(yoloOf(many), 400, 640, 0.5f, 0.5f, 1);
    ASSERT_EQ(best.size(), 300u);
    for (std::size_t i = 0; i < best.size(); ++i) {
        ASSERT_EQ(best[i][9] * 80 + best[i][8], static_cast<double>(i)) << i;
    }
}

TEST(FastSAMDecode, SuppressionIsClassAwareWithInclusivePixels) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 4>> boxes;
        std::vector<float> scores;
        float threshold;
        std::vector<std::size_t> kept;
    };
    const std::vector<Case> cases{
        {"equal boxes, equal scores: the later", {{0, 0, 10, 10}, {0, 0, 10, 10}}, {0.5f, 0.5f}, 0.5f, {1}},
        {"touching edges overlap by a pixel", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {0.9f, 0.8f}, 0.0f, {0}},
        {"a pixel apart", {{0, 0, 10, 10}, {11, 0, 20, 10}}, {0.9f, 0.8f}, 0.0f, {0, 1}},
        {"best first", {{0, 0, 10, 10}, {50, 0, 60, 10}, {100, 0, 110, 10}}, {0.2f, 0.9f, 0.5f}, 0.5f, {1, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(nms(c.boxes, c.scores, c.threshold), c.kept) << c.name;
    EXPECT_EQ(errorOf([] { nms({{0, 0, 1, 1}}, {}, 0.5f); }), "NMS requires one score per box, got 1 boxes and 0 scores.");

    // bboxIou has no +1: an edge-touching box does not overlap, one pixel inside does.
    std::vector<Detection> detections{{100, 100, 110, 110, 0.9, 0, 0, 0, 0, 0}, {105, 100, 115, 110, 0.9, 0, 0, 0, 0, 0}};
    EXPECT_EQ(bboxIou({110, 100, 120, 110}, detections, 1000, 1000, 0.0), std::vector<std::size_t>{1});

    // Two heavily overlapping boxes survive when their classes differ, not when they agree.
    for (const int second : {0, 1}) {
        Level l(2, 2, 2);
        l.cell(0, 0, 1.0f, 0.9f, 0, 0.9f);
        l.cell(0, 1, 1.0f, 0.9f, second, 0.8f);
        EXPECT_EQ(decodeFastsamOutput(yoloOf(l, 2), 160, 160, 0.5f, 0.3f, 2).size(), second == 0 ? 1u : 2u);
    }
}

TEST(FastSAMDecode, BorderSnappingAndTheWholeImageRule) {
    std::vector<Detection> d{{15, 30, 150, 100, 0.5, 3, 0, 0, 0, 0}};
    EXPECT_TRUE(bboxIou({0, 0, 160, 160}, d, 160, 160, 0.9).empty());
    EXPECT_EQ(d[0][0], 0.0);  // snapped although nothing covers the image
    EXPECT_EQ(d[0][2], 160.0);
    EXPECT_EQ(d[0][1], 30.0);

    // Two boxes cover the image: only the better one becomes the image, with class 0.
    Level l(4, 4, 2);
    l.cell(1, 1, 1.9f, 0.9f, 1, 0.6f);
    l.cell(2, 2, 1.9f, 0.9f, 1, 0.8f);
    const auto result = decodeFastsamOutput(yoloOf(l, 2), 32, 32, 0.5f, 1.0f, 2);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], (Detection{0, 0, 32, 32, 0.800000011920929, 0, 0, 0, 2, 2}));
    EXPECT_EQ(result[1][5], 1.0);
}

TEST(FastSAMDecode, MasksFollowCoefficientsWithinTheirBoxes) {
    const std::vector<Detection> detections{{2.7, 1.2, 6.9, 4.0, 0.9, 0, 0, 0, 0, 0}, {-5, -5, 3, 3, 0.8, 0, 7, 0, 0, 0},
                                            {20, 20, 30, 30, 0.7, 0, 0, 0, 0, 0}};
    const std::vector<ShapedTensorData> coefficients{planes(1, 1, 1, 1.0f)};
    const auto coeffs = buildMaskCoeffs(detections, coefficients, 1);
    EXPECT_EQ(coeffs, (std::vector<float>{1.0f, 0.0f, 1.0f}));  // level 7 has no mask output
    // Prototype 2 × 2 upsampled to 8 × 8: positive on the left half only.
    const std::vector<float> prototype{5, -5, 5, -5};
    for (const float threshold : {0.4f, 0.6f}) {
        const auto masks = processMasks(detections, coeffs, prototype, 1, 2, 2, 8, 8, threshold);
        ASSERT_EQ(masks.size(), 3u * 64u);
        std::set<std::pair<int, int>> first;
        std::set<std::pair<int, int>> second;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (masks[r * 8 + c]) first.insert({r, c});
                if (masks[64 + r * 8 + c]) second.insert({r, c});
            }
        }
        // Box columns 2..5 (truncated), rows 1..3; the prototype is positive in columns 0..3.
        EXPECT_EQ(first, (std::set<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 2}, {3, 3}}));
        // Zero coefficients: sigmoid 0.5, so the whole (clamped) box or nothing.
        EXPECT_EQ(second.size(), threshold < 0.5f ? 9u : 0u);
        EXPECT_TRUE(std::all_of(masks.begin() + 128, masks.end(), [](auto v) { return v == 0; }));  // outside the output
    }
    EXPECT_EQ(errorOf([&] { buildMaskCoeffs(detections, {planes(1, 1, 1, 1.0f)}, 2); }),
              "FastSAM mask output at index 0 has 1 channels, expected at least 2 for anchor 0 with 2 prototypes.");
    EXPECT_EQ(errorOf([&] { buildMaskCoeffs({{0, 0, 1, 1, 0.9, 0, 0, 0, 3, 0}}, coefficients, 1); }),
              "FastSAM mask output at index 0 with grid (1, 1) cannot address grid cell (0, 3); the mask output grid must "
              "match its YOLO output grid.");
}

// Masks as fixtures: mask k is the rectangle rows [r0, r1) × columns [c0, c1) of an 8 × 8 image.
std::vector<std::uint8_t> rectangles(const std::vector<std::array<int, 4>>& boxes) {
    std::vector<std::uint8_t> masks(boxes.size() * 64, 0);
    for (std::size_t k = 0; k < boxes.size(); ++k)
        for (int r = boxes[k][0]; r < boxes[k][1]; ++r)
            for (int c = boxes[k][2]; c < boxes[k][3]; ++c) masks[k * 64 + r * 8 + c] = 1;
    return masks;
}

TEST(FastSAMPrompts, BoxAndPointPickTheirMask) {
    const auto masks = rectangles({{0, 4, 0, 4}, {4, 8, 4, 8}, {4, 8, 4, 8}});
    const auto second = std::vector<std::uint8_t>(masks.begin() + 64, masks.begin() + 128);
    EXPECT_EQ(boxPrompt(masks, 3, 8, 8, {4, 4, 8, 8}), second);   // equal IoU with mask 2: the first
    EXPECT_EQ(boxPrompt(masks, 3, 8, 8, {-3, -3, 100, 5}), std::vector<std::uint8_t>(masks.begin(), masks.begin() + 64));
    EXPECT_EQ(errorOf([&] { boxPrompt(masks, 3, 8, 8, {-4, 1, 0, 5}); }),
              "FastSAM box prompt requires a bounding box with non-zero x2 and y2 coordinates.");
    EXPECT_EQ(errorOf([&] { boxPrompt({}, 0, 8, 8, {0, 0, 1, 1}); }), "FastSAM box prompt requires at least one mask.");

    EXPECT_EQ(pointPrompt(masks, 3, 8, 8, {-1, -1}, 1), second);  // bottom-right pixel: the union of 1 and 2
    EXPECT_EQ(pointPrompt(masks, 3, 8, 8, {7, 7}, 0), std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(pointPrompt(masks, 3, 8, 8, {5, 0}, 1), std::vector<std::uint8_t>(64, 0));  // on no mask
    EXPECT_EQ(errorOf([&] { pointPrompt(masks, 3, 8, 8, {8, 0}, 1); }),
              "FastSAM point prompt point (8, 0) is out of bounds for a mask of shape (8, 8).");
}

TEST(FastSAMPrompts, MergingKeepsIndicesBelowTheBackground) {
    // Overlap: the later (lower-scored) mask owns the shared pixels.
    const auto merged = mergeMasks(rectangles({{0, 4, 0, 4}, {2, 6, 2, 6}}), 2, 8, 8);
    EXPECT_EQ(merged[0], 0);
    EXPECT_EQ(merged[3 * 8 + 3], 1);
    EXPECT_EQ(merged[7 * 8 + 7], 255);
    EXPECT_EQ(errorOf([] { mergeMasks(std::vector<std::uint8_t>(10), 1, 8, 8); }),
              "FastSAM masks hold 10 values, expected 64 for shape (1, 8, 8).");

    // 256 masks: index 255 would read as background, so the last mask is left out and said so.
    LibraryLogCapture log;
    std::vector<std::uint8_t> many(256 * 64, 0);
    for (std::size_t k = 0; k < 256; ++k) many[k * 64 + k % 64] = 1;
    const auto capped = mergeMasks(many, 256, 8, 8);
    EXPECT_EQ(std::count(capped.begin(), capped.end(), 255), 0);  // every pixel owned by a kept mask
    EXPECT_EQ(capped[63], 191);  // masks 63, 127, 191 and the left-out 255 share pixel 63
    EXPECT_TRUE(log.contains("FastSAM merged the 255 best of 256 masks and left out 1"));
}

TEST(FastSAMPrompts, ComputeMaskWithPrompts) {
    // Two detections of level 0 (8 × 8 grid, 64 × 64 input), one prototype that is positive everywhere.
    Level l(8, 8, 1);
    l.cell(1, 1, 0.4f, 0.9f, 0, 0.9f);  // box 8.8..15.2, snapped to 0..15.2 (within 20 pixels of the border)
    l.cell(5, 5, 0.4f, 0.9f, 0, 0.8f);  // box 40.8..47.2, snapped to 40.8..64
    const std::vector<ShapedTensorData> coefficients{planes(1, 8, 8, 1.0f)};
    const auto protos = planes(1, 4, 4, 3.0f);
    const auto run = [&](const PromptConfig& prompt) {
        return computeFastsamMask(yoloOf(l), coefficients, protos, 1, 0.5f, 1, 0.5f, 0.5f, prompt);
    };
    const auto pixels = [](const FastsamResult& r, std::uint8_t index) {
        return std::count(r.mask.begin(), r.mask.end(), index);
    };
    const auto everything = run(PromptConfig{});
    EXPECT_EQ(everything.width, 64u);
    EXPECT_EQ(everything.numMasks, 2u);
    EXPECT_EQ(everything.mask[8 * 64 + 8], 0);
    EXPECT_EQ(everything.mask[40 * 64 + 40], 1);

    PromptConfig box;
    box.prompt = "bbox";
    box.boundingBox = std::array<std::int32_t, 4>{30, 30, 50, 50};
    const auto boxed = run(box);
    EXPECT_EQ(boxed.numMasks, 1u);
    EXPECT_EQ(boxed.mask[40 * 64 + 40], 0);
    EXPECT_EQ(boxed.mask[8 * 64 + 8], 255);
    EXPECT_EQ(pixels(boxed, 0), 24 * 24);

    PromptConfig point;
    point.prompt = "point";
    point.points = std::make_pair(8, 8);
    EXPECT_EQ(errorOf([&] { run(point); }),
              "FastSAMParser prompt is 'point' but no point label is set; set it with setPointLabel().");
    point.pointLabel = 1;
    const auto pointed = run(point);
    EXPECT_EQ(pointed.mask[8 * 64 + 8], 0);
    EXPECT_EQ(pixels(pointed, 0), 15 * 15);
    PromptConfig other;
    other.prompt = "Everything";
    EXPECT_EQ(errorOf([&] { run(other); }), "Prompt must be one of 'everything', 'bbox', or 'point'");

    // Nothing found: all background, no error even for a box prompt without a box, and the
    // prototypes are not looked at.
    Level empty(8, 8, 1);
    PromptConfig noBox;
    noBox.prompt = "bbox";
    const auto none = computeFastsamMask(yoloOf(empty), {}, ShapedTensorData{}, 1, 0.5f, 1, 0.5f, 0.5f, noBox);
    EXPECT_EQ(none.numMasks, 0u);
    EXPECT_EQ(none.mask, std::vector<std::uint8_t>(64 * 64, 255));
}

TEST(FastSAMPrompts, MoreDetectionsThanIndicesMergeTheBest255) {
    // 257 separate 4 × 4 pixel boxes in the middle of a 24 × 24 grid (away from the border
    // snapping); each mask covers its box.
    Level l(24, 24, 1);
    for (int i = 0; i < 257; ++i) l.cell(3 + i / 18, 3 + i % 18, 0.25f, 0.9f, 0, 0.9f - static_cast<float>(i) * 1e-3f);
    LibraryLogCapture log;
    const auto result = computeFastsamMask(yoloOf(l), {planes(1, 24, 24, 1.0f)}, planes(1, 8, 8, 3.0f), 1, 0.5f, 1, 0.5f,
                                           0.5f, PromptConfig{});
    EXPECT_EQ(result.numMasks, 255u);
    std::set<int> indices(result.mask.begin(), result.mask.end());
    EXPECT_EQ(indices.size(), 256u);  // 0..254 and the background
    EXPECT_EQ(std::count(result.mask.begin(), result.mask.end(), 254), 16);
    EXPECT_TRUE(log.contains("FastSAM merged the 255 best of 257 masks and left out 2"));
}

TEST(FastSAMDecode, AgreesWithTheNumPyReference) {
    std::mt19937 random(65);
    std::uniform_real_distribution<float> distance(0.2f, 3.0f), unit(0.0f, 1.0f), coefficient(-2.0f, 2.0f);
    const std::uint32_t inH = 64, inW = 96, classes = 3, p = 4, ph = 16, pw = 24;
    for (int round = 0; round < 4; ++round) {
        std::string input;
        for (const std::uint32_t v : {inH, inW, classes, p, ph, pw}) put(input, v);
        const float conf = 0.3f, iou = round % 2 ? 0.7f : 0.4f, maskThreshold = 0.5f;
        for (const float v : {conf, iou, maskThreshold}) put(input, v);
        std::vector<ShapedTensorData> yolo, coefficients;
        for (std::uint32_t level = 0; level < 3; ++level) {
            const std::uint32_t h = inH / (8 << level), w = inW / (8 << level);
            put(input, h);
            put(input, w);
            ShapedTensorData y{{}, {1, classes + 5, h, w}}, m{{}, {1, p, h, w}};
            for (std::uint32_t k = 0; k < (classes + 5) * h * w; ++k) y.values.push_back(k < 4 * h * w ? distance(random) : unit(random));
            for (std::uint32_t k = 0; k < p * h * w; ++k) m.values.push_back(coefficient(random));
            for (const float v : y.values) put(input, v);
            for (const float v : m.values) put(input, v);
            yolo.push_back(y);
            coefficients.push_back(m);
        }
        ShapedTensorData protos{{}, {1, p, ph, pw}};
        for (std::uint32_t k = 0; k < p * ph * pw; ++k) protos.values.push_back(coefficient(random));
        for (const float v : protos.values) put(input, v);

        const std::string expected = parsertest::reference("fastsam_reference.py", {}, input);

        const auto detections = decodeFastsamOutput(yolo, inH, inW, conf, iou, classes);
        std::size_t at = 0;
        const auto count = take<std::uint32_t>(expected, at);
        ASSERT_EQ(detections.size(), count) << "round " << round;
        ASSERT_GT(count, 3u);
        for (const auto& d : detections)
            for (const double v : d) ASSERT_EQ(v, take<double>(expected, at)) << "round " << round;
        const auto masks = processMasks(detections, buildMaskCoeffs(detections, coefficients, p), protos.values, p, ph, pw,
                                        inH, inW, maskThreshold);
        ASSERT_EQ(expected.size() - at, masks.size());
        EXPECT_EQ(std::string(masks.begin(), masks.end()), expected.substr(at)) << "round " << round;
    }
}
