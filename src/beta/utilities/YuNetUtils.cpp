/*
 * Turns the raw output tensors of a YuNet face detector into scored boxes and five facial points,
 * with coordinates as fractions of the input size. generateAnchors lays out the candidate grid,
 * and computeYuNetDetections pairs that list with the tensors by index, so both need the same
 * input size and order. Candidates are filtered by score, decoded and passed through non-maximum
 * suppression before the survivors are clamped.
 */
#include "tavk/beta/utilities/YuNetUtils.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "beta/utilities/DecoderArithmetic.hpp"
#include "tavk/beta/utilities/DetectionUtils.hpp"

namespace tavk::beta::utilities::YuNetUtils {

namespace {

// One grid of the detector: step is the cell spacing in input pixels, and each entry of minSizes
// adds one square anchor, also in pixels, to every cell.
struct Level {
    std::uint32_t step;
    std::vector<double> minSizes;
};

const std::array<Level, 4>& levels() {
    static const std::array<Level, 4> table{{{8, {10, 16, 24}}, {16, {32, 48}}, {32, {64, 96}}, {64, {128, 192, 256}}}};
    return table;
}

}  // namespace

// Anchors are {centre x, centre y, width, height}, ordered by level, row, column and then size.
// That order is a contract, because decoding matches anchor i to candidate i. A 320x320 input
// gives grids of 40, 20, 10 and 5 cells a side, so 4800 + 800 + 200 + 75 = 5875 anchors. A side
// below 7 pixels gives none.
std::vector<std::array<float, 4>> generateAnchors(std::uint32_t inputWidth, std::uint32_t inputHeight) {
    if (inputWidth == 0 || inputHeight == 0) throw std::runtime_error("Input size must be greater than 0.");
    const double width = inputWidth;
    const double height = inputHeight;
    // 64-bit so that an input of the largest 32-bit size cannot wrap at the + 1.
    std::uint64_t rows = (static_cast<std::uint64_t>(inputHeight) + 1) / 4;
    std::uint64_t columns = (static_cast<std::uint64_t>(inputWidth) + 1) / 4;
    std::vector<std::array<float, 4>> anchors;
    for (const auto& level : levels()) {
        // Halving happens before use, so the first level sees an eighth of the input: 320 becomes
        // 80, then 40. Each division rounds down, and the next level builds on the rounded value.
        rows /= 2;
        columns /= 2;
        for (std::uint64_t y = 0; y < rows; ++y) {
            for (std::uint64_t x = 0; x < columns; ++x) {
                for (const double size : level.minSizes) {
                    // The 0.5 puts the anchor in the middle of its cell: column 0 at step 8 and
                    // width 320 gives 4 / 320 = 0.0125.
                    anchors.push_back({static_cast<float>((static_cast<double>(x) + 0.5) * level.step / width),
                                       static_cast<float>((static_cast<double>(y) + 0.5) * level.step / height),
                                       static_cast<float>(size / width), static_cast<float>(size / height)});
                }
            }
        }
    }
    return anchors;
}

YuNetDetections computeYuNetDetections(std::span<const float> loc, std::span<const float> conf,
                                       std::span<const float> iou, const std::vector<std::array<float, 4>>& anchors,
                                       std::uint32_t inputWidth, std::uint32_t inputHeight, float confidenceThreshold,
                                       float iouThreshold, std::int32_t maxDetections) {
    const std::size_t n = iou.size();
    // Each candidate has 14 loc values: two centre offsets, two log-scale sizes and five x, y
    // pairs. The size checks here keep the unchecked indexing below in range.
    if (loc.size() != 14 * n) {
        throw std::runtime_error(fmt::format("Expected {} loc values for {} candidates, got {}.", 14 * n, n, loc.size()));
    }
    if (conf.size() != 2 * n) {
        throw std::runtime_error(fmt::format("Expected {} conf values for {} candidates, got {}.", 2 * n, n, conf.size()));
    }
    if (anchors.size() != n) {
        throw std::runtime_error(fmt::format(
            "Got {} candidates but {} anchors; the tensor sizes must match the anchor count derived from the input size ({}, {}).",
            n, anchors.size(), inputWidth, inputHeight));
    }
    const float width = static_cast<float>(inputWidth);
    const float height = static_cast<float>(inputHeight);

    YuNetDetections result;
    std::vector<std::array<float, 4>> boxes;  // left, top, width, height
    std::vector<std::array<double, 4>> suppressed;
    std::vector<float> scores;
    std::vector<FaceLandmarks> landmarks;
    for (std::size_t i = 0; i < n; ++i) {
        const float quality = decoding::clampUnit(iou[i]);
        // Geometric mean of the predicted overlap and the second conf value: 0.81 and 1.0 give
        // 0.9.
        const float score = std::sqrt(quality * conf[2 * i + 1]);
        // Written as a negation so that a NaN score, such as the root of a negative product, is
        // dropped too.
        if (!(score > confidenceThreshold)) continue;
        const float* l = loc.data() + 14 * i;
        const auto& [px, py, pw, ph] = anchors[i];
        // Sizes are exponential factors on the anchor, so a raw 0 keeps the anchor's size, while a
        // large raw value can overflow to infinity.
        const float boxWidth = std::exp(l[2] * 0.2f) * pw * width;
        const float boxHeight = std::exp(l[3] * 0.2f) * ph * height;
        const float left = ((l[0] * 0.1f * pw + px) * width - boxWidth * 0.5f) / width;
        const float top = ((l[1] * 0.1f * ph + py) * height - boxHeight * 0.5f) / height;
        const std::array<float, 4> box{left, top, boxWidth / width, boxHeight / height};
        // Counted only for candidates that passed the score threshold; skipping them keeps
        // non-finite boxes out of suppression.
        if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) || !std::isfinite(box[3])) {
            ++result.invalidBoxes;
            continue;
        }
        FaceLandmarks points;
        for (std::size_t k = 0; k < 5; ++k) {
            const float x = (l[4 + 2 * k] * 0.1f * pw + px) * width;
            const float y = (l[5 + 2 * k] * 0.1f * ph + py) * height;
            // Points snap to whole pixels before being normalised: x = 100.7 at width 320 becomes
            // 100 / 320 = 0.3125. Boxes keep their fractions.
            points[k] = {static_cast<float>(decoding::truncateToInt32(x)) / width,
                         static_cast<float>(decoding::truncateToInt32(y)) / height};
        }
        // These four vectors must grow together, since the indices kept by suppression are used to
        // look up all of them.
        boxes.push_back(box);
        suppressed.push_back({box[0], box[1], box[2], box[3]});
        scores.push_back(score);
        landmarks.push_back(points);
    }

    const auto kept =
        DetectionUtils::nmsBoxes(suppressed, scores, confidenceThreshold, iouThreshold, maxDetections, 1.0f);
    result.boxes.reserve(kept.size());
    for (const auto index : kept) {
        const auto& [left, top, w, h] = boxes[static_cast<std::size_t>(index)];
        // Converts from top-left corner to centre form. Clamping waits until here so that
        // suppression compares the boxes as decoded.
        result.boxes.push_back({decoding::clampUnit(left + w * 0.5f), decoding::clampUnit(top + h * 0.5f),
                                decoding::clampUnit(w), decoding::clampUnit(h)});
        result.scores.push_back(scores[static_cast<std::size_t>(index)]);
        auto points = landmarks[static_cast<std::size_t>(index)];
        for (auto& point : points) point = {decoding::clampUnit(point[0]), decoding::clampUnit(point[1])};
        result.keypoints.push_back(points);
    }
    return result;
}

}  // namespace tavk::beta::utilities::YuNetUtils
