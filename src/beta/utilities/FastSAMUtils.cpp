/*
 * Turns FastSAM network outputs into one index mask in which each pixel holds the number of a
 * detected object or 255 for background. computeFastsamMask drives the steps: decodeFastsamOutput
 * finds the boxes, buildMaskCoeffs fetches the coefficients of each box, processMasks combines
 * them with the prototypes, an optional prompt reduces the masks to one, and mergeMasks flattens
 * them. A Detection is a row of ten numbers read by position, and its last four lead back to the
 * grid cell it came from. Detections, coefficients and masks share the same order, best score
 * first, which the later steps depend on.
 */
#include "tavk/beta/utilities/FastSAMUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "tavk/beta/utilities/MaskUtils.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::beta::utilities::FastSAMUtils {

namespace {

// Applied twice in decodeFastsamOutput, first by objectness and then by class score, to bound the
// pairwise work in nms.
constexpr std::size_t kPreSuppressionCap = 3000;
constexpr std::size_t kMaxDetections = 300;
// Added to the coordinates once per class index, so class 2 moves by 15360. It separates classes
// only while boxes span less than this distance.
constexpr double kClassOffset = 7680.0;
constexpr std::size_t kIndexLimit = 255;  // 255 is the background of the merged mask

// Indices by descending key, equal keys in descending index order (a stable ascending sort,
// reversed). NaN keys count as the largest.
template <class Key>
std::vector<std::size_t> descendingOrder(std::size_t count, Key&& key) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A plain less-than would give std::stable_sort an inconsistent order if keys contain NaN;
    // ranking NaN above all numbers avoids that. Keys {0.5, 0.9, 0.5} sort to 0, 2, 1 and are
    // reversed to 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto ka = key(a);
        const auto kb = key(b);
        return ka < kb || (std::isnan(kb) && !std::isnan(ka));
    });
    std::reverse(order.begin(), order.end());
    return order;
}

// Moves each edge that lies closer than margin to the image border onto it, in place. With width
// 640 and margin 20 a right edge at 625 becomes 640, while one at exactly 620 stays. NaN edges
// fail the comparisons and stay unchanged.
void snapToBorder(std::vector<Detection>& detections, std::int64_t height, std::int64_t width, double margin) {
    const auto h = static_cast<double>(height);
    const auto w = static_cast<double>(width);
    for (auto& d : detections) {
        if (d[0] < margin) d[0] = 0;
        if (d[1] < margin) d[1] = 0;
        if (d[2] > w - margin) d[2] = w;
        if (d[3] > h - margin) d[3] = h;
    }
}

// A box coordinate as a mask index: truncated toward zero, clamped to [0, limit].
std::size_t maskEdge(double value, std::size_t limit) {
    // Infinity gives 0 as well, not the limit. The cast below is only defined for values in range,
    // so the minimum is taken in double first.
    if (!std::isfinite(value) || value < 0) return 0;
    return static_cast<std::size_t>(std::min(std::trunc(value), static_cast<double>(limit)));
}

}  // namespace

// Returns one candidate for each grid cell, row by row and without filtering. Channels 0 to 3 hold
// the distances from the cell centre to the left, top, right and bottom edges in grid units,
// channel 4 the objectness, and the rest the class scores.
std::vector<YoloCandidate> decodeYoloOutput(const ShapedTensorData& tensor, std::int64_t stride, std::int32_t numClasses,
                                            std::size_t level) {
    const auto& shape = tensor.shape;
    if (shape.size() != 4) {
        throw std::runtime_error(fmt::format("FastSAM YOLO output at index {} must be a 4D NCHW tensor, got {} dimensions.",
                                             level, shape.size()));
    }
    if (shape[0] != 1) {
        throw std::runtime_error(fmt::format("FastSAM YOLO output at index {} must have batch size 1, got {}.", level, shape[0]));
    }
    // Widened to 64 bits first, so that a large numClasses can't overflow the sum.
    const std::int64_t expected = static_cast<std::int64_t>(numClasses) + 5;
    if (static_cast<std::int64_t>(shape[1]) != expected) {
        throw std::runtime_error(fmt::format("FastSAM YOLO output at index {} has {} channels, expected numClasses + 5 = {}.",
                                             level, shape[1], expected));
    }
    const std::uint64_t channels = shape[1];
    const std::uint64_t height = shape[2];
    const std::uint64_t width = shape[3];
    std::uint64_t count = 0;
    // The product is checked for overflow before it is compared, because the reads below trust the
    // shape and do no bounds checks.
    if (__builtin_mul_overflow(channels, height, &count) || __builtin_mul_overflow(count, width, &count) ||
        count != tensor.values.size()) {
        throw std::runtime_error(fmt::format("FastSAM YOLO output at index {} holds {} values, expected {} for shape (1, {}, {}, {}).",
                                             level, tensor.values.size(), channels * height * width, channels, height, width));
    }
    const std::uint64_t plane = height * width;
    const auto s = static_cast<double>(stride);
    std::vector<YoloCandidate> candidates;
    candidates.reserve(plane);
    for (std::uint64_t r = 0; r < height; ++r) {
        for (std::uint64_t c = 0; c < width; ++c) {
            const std::uint64_t cell = r * width + c;
            // Each channel is a whole plane of the grid. On a grid of 2 rows and 3 columns, row 1
            // and column 2 is cell 5, and its channel 4 lies at 4 * 6 + 5 = 29.
            const auto v = [&](std::uint64_t k) { return static_cast<double>(tensor.values[k * plane + cell]); };
            const auto column = static_cast<double>(c);
            const auto row = static_cast<double>(r);
            // The 0.5 measures from the cell centre. For column 10 with distances 2 and 4 the
            // edges are 8.5 and 14.5; at stride 8 this gives a centre of 92 and a width of 48
            // pixels.
            const double left = column - v(0) + 0.5;
            const double top = row - v(1) + 0.5;
            const double right = v(2) + column + 0.5;
            const double bottom = v(3) + row + 0.5;
            YoloCandidate candidate;
            candidate.cx = static_cast<float>((left + right) * 0.5 * s);
            candidate.cy = static_cast<float>((top + bottom) * 0.5 * s);
            candidate.w = static_cast<float>((right - left) * s);
            candidate.h = static_cast<float>((bottom - top) * s);
            candidate.objectness = v(4);
            candidate.classScore = v(5);
            for (std::int64_t k = 1; k < numClasses; ++k) {
                const double score = v(5 + static_cast<std::uint64_t>(k));
                // Equal scores keep the lower class. A NaN score replaces a number and is then
                // never replaced itself, so the candidate fails the class score test in
                // decodeFastsamOutput.
                if (score > candidate.classScore || (std::isnan(score) && !std::isnan(candidate.classScore))) {
                    candidate.classScore = score;
                    candidate.classIndex = k;
                }
            }
            // The grid position travels with the candidate so that buildMaskCoeffs can find the
            // same cell in the mask output of this level.
            candidate.level = static_cast<std::int64_t>(level);
            candidate.column = static_cast<std::int64_t>(c);
            candidate.row = static_cast<std::int64_t>(r);
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

// Decodes the three levels, filters by objectness and class score, suppresses overlaps within each
// class, and finally snaps boxes near the border. The result holds at most 300 detections in
// descending score order, with corners in input pixels.
std::vector<Detection> decodeFastsamOutput(const std::vector<ShapedTensorData>& yoloOutputs, std::int64_t inputHeight,
                                           std::int64_t inputWidth, float confidenceThreshold, float iouThreshold,
                                           std::int32_t numClasses) {
    if (yoloOutputs.size() != 3) {
        throw std::runtime_error(fmt::format("Number of `strides` must match number of YOLO outputs. Got {} strides for {} outputs.",
                                             3, yoloOutputs.size()));
    }
    // Negated so that NaN is refused here; it would otherwise make the later threshold comparisons
    // fail silently.
    if (!(confidenceThreshold >= 0.0f && confidenceThreshold <= 1.0f)) {
        throw std::runtime_error(
            fmt::format("Invalid Confidence threshold {}, valid values are between 0.0 and 1.0.", confidenceThreshold));
    }
    if (!(iouThreshold >= 0.0f && iouThreshold <= 1.0f)) {
        throw std::runtime_error(fmt::format("Invalid IoU {}, valid values are between 0.0 and 1.0.", iouThreshold));
    }
    const double threshold = confidenceThreshold;
    std::vector<YoloCandidate> kept;
    for (std::size_t level = 0; level < 3; ++level) {
        // The strides are 8, 16 and 32, so the outputs must come in that order, finest grid first.
        for (const auto& candidate : decodeYoloOutput(yoloOutputs[level], std::int64_t{8} << level, numClasses, level)) {
            if (candidate.objectness > threshold) kept.push_back(candidate);
        }
    }
    // Objectness cap; when every candidate has the same objectness there is nothing to rank by.
    if (kept.size() > kPreSuppressionCap) {
        const double first = kept.front().objectness;
        // If the first objectness is NaN it differs even from itself, so the list counts as varied
        // and is ranked. If all are equal the whole list goes on, and the class score cap below
        // still limits it.
        const bool varied = std::any_of(kept.begin(), kept.end(), [&](const auto& c) { return !(c.objectness == first); });
        if (varied) {
            const auto order = descendingOrder(kept.size(), [&](std::size_t i) { return kept[i].objectness; });
            std::vector<YoloCandidate> best;
            best.reserve(kPreSuppressionCap);
            for (std::size_t i = 0; i < kPreSuppressionCap; ++i) best.push_back(kept[order[i]]);
            kept = std::move(best);
        }
    }
    std::vector<Detection> detections;
    for (const auto& c : kept) {
        // The same threshold is used again, now on the class score. The negated test also drops
        // NaN.
        if (!(c.classScore > threshold)) continue;
        // Converts centre and size to corners. Positions 0 to 3 are left, top, right and bottom,
        // then score, class, level, anchor, column and row; nms callers, bboxIou and
        // buildMaskCoeffs use these positions, so reordering them breaks the later steps.
        detections.push_back({c.cx - 0.5 * c.w, c.cy - 0.5 * c.h, c.cx + 0.5 * c.w, c.cy + 0.5 * c.h, c.classScore,
                              static_cast<double>(c.classIndex), static_cast<double>(c.level),
                              static_cast<double>(c.anchor), static_cast<double>(c.column), static_cast<double>(c.row)});
    }
    if (detections.size() > kPreSuppressionCap) {
        const auto order = descendingOrder(detections.size(), [&](std::size_t i) { return detections[i][4]; });
        std::vector<Detection> best;
        best.reserve(kPreSuppressionCap);
        for (std::size_t i = 0; i < kPreSuppressionCap; ++i) best.push_back(detections[order[i]]);
        detections = std::move(best);
    }
    // Boxes of different classes are moved apart so that suppression never compares them.
    std::vector<std::array<float, 4>> boxes;
    std::vector<float> scores;
    boxes.reserve(detections.size());
    scores.reserve(detections.size());
    for (const auto& d : detections) {
        // Only the copies handed to nms are shifted, and the results keep their real coordinates.
        // For class 1 a box from 100 to 200 is compared as 7780 to 7880.
        const double offset = d[5] * kClassOffset;
        boxes.push_back({static_cast<float>(d[0] + offset), static_cast<float>(d[1] + offset), static_cast<float>(d[2] + offset),
                         static_cast<float>(d[3] + offset)});
        scores.push_back(static_cast<float>(d[4]));
    }
    const auto keep = nms(boxes, scores, iouThreshold);
    std::vector<Detection> result;
    // nms returns the best scores first, so stopping at the limit drops the weakest.
    for (std::size_t i = 0; i < keep.size() && i < kMaxDetections; ++i) result.push_back(detections[keep[i]]);

    const auto h = static_cast<double>(inputHeight);
    const auto w = static_cast<double>(inputWidth);
    // The call also changes result: bboxIou snaps edges within 20 pixels of the border before it
    // measures. It is therefore needed even if no box covers the image.
    const auto wholeImage = bboxIou({0, 0, w, h}, result, inputHeight, inputWidth, 0.9);
    if (!wholeImage.empty()) {
        std::size_t chosen = wholeImage.front();
        const auto nan = std::find_if(wholeImage.begin(), wholeImage.end(), [&](std::size_t k) { return std::isnan(result[k][4]); });
        if (nan != wholeImage.end()) {
            chosen = *nan;
        } else {
            for (const auto k : wholeImage)
                if (result[k][4] > result[chosen][4]) chosen = k;
        }
        // Only the best of the boxes that nearly fill the image is stretched to the full image and
        // given class 0; the others keep their snapped coordinates.
        auto& d = result[chosen];
        d[0] = 0;
        d[1] = 0;
        d[2] = w;
        d[3] = h;
        d[5] = 0;
    }
    return result;
}

// Greedy suppression on corner coordinates that ignores classes; decodeFastsamOutput separates
// them beforehand by its offset. Returns input indices by descending score, and for equal scores
// the higher index comes first.
std::vector<std::size_t> nms(const std::vector<std::array<float, 4>>& boxes, const std::vector<float>& scores,
                             float iouThreshold) {
    if (boxes.size() != scores.size()) {
        throw std::runtime_error(
            fmt::format("NMS requires one score per box, got {} boxes and {} scores.", boxes.size(), scores.size()));
    }
    std::vector<float> areas(boxes.size());
    // Corners count as inclusive pixels, hence the plus one: a box from 0 to 9 is 10 wide. The
    // intersection below has to use the same convention, or a box would not overlap itself fully.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        areas[i] = (boxes[i][2] - boxes[i][0] + 1.0f) * (boxes[i][3] - boxes[i][1] + 1.0f);
    auto order = descendingOrder(boxes.size(), [&](std::size_t i) { return scores[i]; });
    std::vector<std::size_t> keep;
    std::vector<std::size_t> rest;
    // The front box is always kept and removed, so the list shrinks on each pass and the loop
    // ends. Only boxes that survive are compared again.
    while (!order.empty()) {
        const std::size_t i = order.front();
        keep.push_back(i);
        rest.clear();
        for (std::size_t n = 1; n < order.size(); ++n) {
            const std::size_t j = order[n];
            // For a box ending at 9 and another starting at 10 this gives 9 - 10 + 1 = 0, so
            // neighbours do not overlap.
            const float width = std::max(0.0f, std::min(boxes[i][2], boxes[j][2]) - std::max(boxes[i][0], boxes[j][0]) + 1.0f);
            const float height = std::max(0.0f, std::min(boxes[i][3], boxes[j][3]) - std::max(boxes[i][1], boxes[j][1]) + 1.0f);
            const float intersection = width * height;
            const float iou = intersection / (areas[i] + areas[j] - intersection);
            // An overlap equal to the threshold survives. A NaN overlap removes the box, although
            // it would pass the first test.
            if (!(iou > iouThreshold) && !std::isnan(iou)) rest.push_back(j);
        }
        order.swap(rest);
    }
    return keep;
}

// Returns the indices of the detections whose overlap with box exceeds the threshold, in ascending
// order. It modifies the detections first, and unlike nms it measures extents without the extra
// pixel.
std::vector<std::size_t> bboxIou(const std::array<double, 4>& box, std::vector<Detection>& detections,
                                 std::int64_t imageHeight, std::int64_t imageWidth, double iouThreshold) {
    snapToBorder(detections, imageHeight, imageWidth, 20.0);
    const double boxArea = (box[2] - box[0]) * (box[3] - box[1]);
    std::vector<std::size_t> overlapping;
    for (std::size_t k = 0; k < detections.size(); ++k) {
        const auto& d = detections[k];
        // Each side is clamped at zero before multiplying; for boxes apart in both directions two
        // negative sides would otherwise make a positive area.
        const double intersection = std::max(0.0, std::min(d[3], box[3]) - std::max(d[1], box[1])) *
                                    std::max(0.0, std::min(d[2], box[2]) - std::max(d[0], box[0]));
        const double areaUnion = (d[2] - d[0]) * (d[3] - d[1]) + boxArea - intersection;
        // Two zero areas divide 0 by 0, and the resulting NaN fails the comparison, so that
        // detection is not listed.
        if (intersection / areaUnion > iouThreshold) overlapping.push_back(k);
    }
    return overlapping;
}

// Applies the same snapping as bboxIou, but with a margin chosen by the caller in pixels.
void adjustBboxesToImageBorder(std::vector<Detection>& detections, std::int64_t imageHeight, std::int64_t imageWidth,
                               std::int64_t threshold) {
    snapToBorder(detections, imageHeight, imageWidth, static_cast<double>(threshold));
}

// Returns numPrototypes coefficients for each detection, one row after another, read from the mask
// output at the grid cell where the detection was found.
std::vector<float> buildMaskCoeffs(const std::vector<Detection>& detections, const std::vector<ShapedTensorData>& maskOutputs,
                                   std::size_t numPrototypes) {
    const std::size_t p = numPrototypes;
    std::vector<float> coefficients(detections.size() * p, 0.0f);
    for (std::size_t k = 0; k < detections.size(); ++k) {
        const auto& d = detections[k];
        // These positions were stored as doubles from small whole numbers, so the casts restore
        // them exactly.
        const auto level = static_cast<std::int64_t>(d[6]);
        const auto anchor = static_cast<std::int64_t>(d[7]);
        const auto column = static_cast<std::int64_t>(d[8]);
        const auto row = static_cast<std::int64_t>(d[9]);
        // A level without a mask output leaves its coefficients at zero instead of failing, and
        // the rows of the other detections keep their places.
        if (level < 0 || level >= static_cast<std::int64_t>(maskOutputs.size())) continue;
        const auto& tensor = maskOutputs[static_cast<std::size_t>(level)];
        if (tensor.shape.size() != 4) {
            throw std::runtime_error(fmt::format("FastSAM mask output at index {} must be a 4D NCHW tensor, got {} dimensions.",
                                                 level, tensor.shape.size()));
        }
        const auto channels = static_cast<std::int64_t>(tensor.shape[1]);
        const auto height = static_cast<std::int64_t>(tensor.shape[2]);
        const auto width = static_cast<std::int64_t>(tensor.shape[3]);
        // Each anchor owns one block of channels: with 32 prototypes, anchor 0 needs 32 channels
        // and anchor 1 needs 64.
        const auto needed = static_cast<std::int64_t>(p) * (anchor + 1);
        if (anchor < 0 || channels < needed) {
            throw std::runtime_error(fmt::format(
                "FastSAM mask output at index {} has {} channels, expected at least {} for anchor {} with {} prototypes.", level,
                channels, needed, anchor, p));
        }
        // The cell comes from the YOLO grid but indexes the mask grid, so both must have the same
        // size. Without this test a wider column would quietly read from the next row.
        if (column < 0 || column >= width || row < 0 || row >= height) {
            throw std::runtime_error(
                fmt::format("FastSAM mask output at index {} with grid ({}, {}) cannot address grid cell ({}, {}); the mask "
                            "output grid must match its YOLO output grid.",
                            level, height, width, row, column));
        }
        // A tensor shorter than its shape would be read past its end.
        if (static_cast<std::uint64_t>(channels * height * width) > tensor.values.size()) {
            throw std::runtime_error(fmt::format("FastSAM mask output at index {} holds {} values, expected {} for shape ({}, {}, {}).",
                                                 level, tensor.values.size(), channels * height * width, channels, height, width));
        }
        for (std::size_t q = 0; q < p; ++q) {
            const auto channel = static_cast<std::int64_t>(static_cast<std::size_t>(anchor) * p + q);
            // Planar layout again: on a grid of height 2 and width 3, channel 4, row 1, column 2
            // lies at (4 * 2 + 1) * 3 + 2 = 29.
            coefficients[k * p + q] = tensor.values[static_cast<std::size_t>((channel * height + row) * width + column)];
        }
    }
    return coefficients;
}

// Builds one mask of zeros and ones per detection, stored plane after plane. The prototypes are
// summed with the detection's coefficients, passed through the sigmoid, resized to the output size
// and thresholded inside the box.
std::vector<std::uint8_t> processMasks(const std::vector<Detection>& detections, const std::vector<float>& coefficients,
                                       const std::vector<float>& prototypes, std::size_t numPrototypes,
                                       std::size_t protoHeight, std::size_t protoWidth, std::size_t outHeight,
                                       std::size_t outWidth, float maskThreshold) {
    const std::size_t p = numPrototypes;
    const std::size_t plane = protoHeight * protoWidth;
    // This and the next check make the raw pointer reads below stay within both arrays.
    if (prototypes.size() != p * plane) {
        throw std::runtime_error(fmt::format("FastSAM protos tensor holds {} values, expected {} for shape ({}, {}, {}).",
                                             prototypes.size(), p * plane, p, protoHeight, protoWidth));
    }
    const std::size_t n = detections.size();
    if (coefficients.size() != p * n) {
        throw std::runtime_error(fmt::format("FastSAM mask coefficients hold {} values, expected {} for {} detections with {} prototypes.",
                                             coefficients.size(), p * n, n, p));
    }
    const std::size_t outPlane = outHeight * outWidth;
    // Starts at zero, and only pixels inside the box are written later, so everything outside a
    // box stays unset.
    std::vector<std::uint8_t> masks(n * outPlane, 0);
    std::vector<float> raw(plane);
    for (std::size_t k = 0; k < n; ++k) {
        // The buffer is reused, so the sum of the previous detection has to be cleared.
        std::fill(raw.begin(), raw.end(), 0.0f);
        for (std::size_t q = 0; q < p; ++q) {
            const float c = coefficients[k * p + q];
            const float* proto = prototypes.data() + q * plane;
            for (std::size_t i = 0; i < plane; ++i) raw[i] += c * proto[i];
        }
        for (auto& v : raw) v = MaskUtils::sigmoid(v);
        // The whole plane is resized before cropping, because the box is in output pixels, not
        // prototype pixels.
        const auto resized = MaskUtils::resizeNearest(raw, protoHeight, protoWidth, outHeight, outWidth);
        const auto& d = detections[k];
        const std::size_t x1 = maskEdge(d[0], outWidth);
        const std::size_t y1 = maskEdge(d[1], outHeight);
        const std::size_t x2 = maskEdge(d[2], outWidth);
        const std::size_t y2 = maskEdge(d[3], outHeight);
        std::uint8_t* mask = masks.data() + k * outPlane;
        // The end edges are exclusive: a box from 10.7 to 20.2 covers columns 10 to 19. A box with
        // no extent after truncation leaves its mask empty.
        for (std::size_t r = y1; r < y2; ++r)
            for (std::size_t c = x1; c < x2; ++c) mask[r * outWidth + c] = resized[r * outWidth + c] > maskThreshold ? 1 : 0;
    }
    return masks;
}

// Runs the whole path from network outputs to index mask. Shapes are checked as each step needs
// them, so wrong prototypes or an incomplete prompt are reported only if something was detected.
FastsamResult computeFastsamMask(const std::vector<ShapedTensorData>& yoloOutputs,
                                 const std::vector<ShapedTensorData>& maskOutputs, const ShapedTensorData& prototypes,
                                 std::size_t numPrototypes, float confidenceThreshold, std::int32_t numClasses,
                                 float iouThreshold, float maskConfidence, const PromptConfig& prompt) {
    if (yoloOutputs.empty()) throw std::runtime_error("FastSAMParser requires at least one YOLO output tensor.");
    const auto& firstShape = yoloOutputs.front().shape;
    if (firstShape.size() != 4) {
        throw std::runtime_error(
            fmt::format("FastSAM YOLO output at index 0 must be a 4D NCHW tensor, got {} dimensions.", firstShape.size()));
    }
    FastsamResult result;
    // The first output is taken as the stride 8 level, so an 80 x 80 grid means a 640 x 640 input.
    // Passing the outputs in another order would give a wrong image size.
    result.width = 8 * firstShape[3];
    result.height = 8 * firstShape[2];
    const auto detections =
        decodeFastsamOutput(yoloOutputs, static_cast<std::int64_t>(result.height), static_cast<std::int64_t>(result.width),
                            confidenceThreshold, iouThreshold, numClasses);
    if (detections.empty()) {
        // No detections is a normal result: the mask is all background, and neither the prototypes
        // nor the prompt are looked at.
        result.mask.assign(result.width * result.height, 255);
        return result;
    }
    if (prototypes.shape.size() != 4) {
        throw std::runtime_error(
            fmt::format("FastSAM protos output must be a 4D NCHW tensor, got {} dimensions.", prototypes.shape.size()));
    }
    if (prototypes.shape[1] != numPrototypes) {
        throw std::runtime_error(fmt::format("FastSAM protos output has {} channels, expected {} prototypes.", prototypes.shape[1],
                                             numPrototypes));
    }
    const auto coefficients = buildMaskCoeffs(detections, maskOutputs, numPrototypes);
    auto masks = processMasks(detections, coefficients, prototypes.values, numPrototypes, prototypes.shape[2],
                              prototypes.shape[3], result.height, result.width, maskConfidence);
    std::size_t count = detections.size();
    if (prompt.prompt == "bbox") {
        if (!prompt.boundingBox) {
            throw std::runtime_error("FastSAMParser prompt is 'bbox' but no bounding box is set; set it with setBoundingBox().");
        }
        masks = boxPrompt(masks, count, result.height, result.width, *prompt.boundingBox);
        // A prompt returns a single plane, and count must follow, since mergeMasks compares it
        // with the size of the masks.
        count = 1;
    } else if (prompt.prompt == "point") {
        if (!prompt.points) throw std::runtime_error("FastSAMParser prompt is 'point' but no point is set; set it with setPoints().");
        if (!prompt.pointLabel) {
            throw std::runtime_error("FastSAMParser prompt is 'point' but no point label is set; set it with setPointLabel().");
        }
        masks = pointPrompt(masks, count, result.height, result.width, *prompt.points, *prompt.pointLabel);
        count = 1;
    } else if (prompt.prompt != "everything") {
        throw std::runtime_error("Prompt must be one of 'everything', 'bbox', or 'point'");
    }
    result.mask = mergeMasks(masks, count, result.height, result.width);
    result.numMasks = mergedMaskCount(count);
    return result;
}

// Returns a copy of the one mask that overlaps the box best, measured as intersection over union
// in pixels.
std::vector<std::uint8_t> boxPrompt(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                    std::size_t width, const std::array<std::int32_t, 4>& box) {
    if (count == 0) throw std::runtime_error("FastSAM box prompt requires at least one mask.");
    if (box[2] == 0 || box[3] == 0) {
        throw std::runtime_error("FastSAM box prompt requires a bounding box with non-zero x2 and y2 coordinates.");
    }
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // Clamping to the mask keeps the loops below inside the plane when the box reaches beyond the
    // image.
    const std::int64_t x1 = std::clamp<std::int64_t>(box[0], 0, w);
    const std::int64_t y1 = std::clamp<std::int64_t>(box[1], 0, h);
    const std::int64_t x2 = std::clamp<std::int64_t>(box[2], 0, w);
    const std::int64_t y2 = std::clamp<std::int64_t>(box[3], 0, h);
    const auto boxArea = static_cast<double>((x2 - x1) * (y2 - y1));
    const std::size_t plane = height * width;
    std::size_t chosen = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* mask = masks.data() + k * plane;
        double intersection = 0;
        for (std::int64_t r = y1; r < y2; ++r)
            for (std::int64_t c = x1; c < x2; ++c) intersection += mask[r * w + c];
        double total = 0;
        for (std::size_t i = 0; i < plane; ++i) total += mask[i];
        // The masks hold 0 or 1, so sums count pixels. A mask of 100 pixels and a box of 80 that
        // share 60 give 60 / 120 = 0.5.
        const double iou = intersection / (total + boxArea - intersection);
        // An empty mask with a box of no area divides 0 by 0; that mask is taken and the search
        // ends.
        if (std::isnan(iou)) {
            chosen = k;
            break;
        }
        // Equal overlaps keep the earlier mask, which is the one ranked higher when called from
        // computeFastsamMask.
        if (k == 0 || iou > best) {
            best = iou;
            chosen = k;
        }
    }
    return {masks.begin() + static_cast<std::ptrdiff_t>(chosen * plane),
            masks.begin() + static_cast<std::ptrdiff_t>((chosen + 1) * plane)};
}

std::vector<std::uint8_t> pointPrompt(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                      std::size_t width, std::pair<std::int32_t, std::int32_t> point, std::int32_t label) {
    if (count == 0) throw std::runtime_error("FastSAM point prompt requires at least one mask.");
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // Negative coordinates count from the far edge, so -1 in a mask of width 640 is column 639.
    // The range check below comes after this step and rejects anything still outside.
    const std::int64_t column = point.first < 0 ? point.first + w : point.first;
    const std::int64_t row = point.second < 0 ? point.second + h : point.second;
    if (column < 0 || column >= w || row < 0 || row >= h) {
        throw std::runtime_error(fmt::format("FastSAM point prompt point ({}, {}) is out of bounds for a mask of shape ({}, {}).",
                                             point.first, point.second, height, width));
    }
    const std::size_t plane = height * width;
    // Signed and wider than a byte, because the sum can go below zero and, with up to 300 masks,
    // above 255.
    std::vector<std::int32_t> sum(plane, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* mask = masks.data() + k * plane;
        // Only masks that cover the point take part. With label 1 the result is their union; a
        // label other than 0 or 1 contributes nothing and leaves the result empty.
        if (mask[static_cast<std::size_t>(row * w + column)] != 1) continue;
        if (label != 0 && label != 1) continue;
        const std::int32_t sign = label == 1 ? 1 : -1;
        for (std::size_t i = 0; i < plane; ++i) sum[i] += sign * mask[i];
    }
    std::vector<std::uint8_t> result(plane);
    for (std::size_t i = 0; i < plane; ++i) result[i] = sum[i] > 0 ? 1 : 0;
    return result;
}

// Writes the position of each mask into one plane of bytes, so at most 255 masks fit beside the
// background value.
std::vector<std::uint8_t> mergeMasks(const std::vector<std::uint8_t>& masks, std::size_t count, std::size_t height,
                                     std::size_t width) {
    const std::size_t plane = height * width;
    if (masks.size() != count * plane) {
        throw std::runtime_error(fmt::format("FastSAM masks hold {} values, expected {} for shape ({}, {}, {}).", masks.size(),
                                             count * plane, count, height, width));
    }
    const std::size_t merged = mergedMaskCount(count);
    // The masks arrive with the best scores first, so those left out are the lowest ranked.
    if (merged < count) {
        Logging::getInstance().logger.warn(
            "FastSAM merged the {} best of {} masks and left out {}: 255 marks the background of the index mask.", merged,
            count, count - merged);
    }
    std::vector<std::uint8_t> result(plane, 255);
    // Later masks overwrite earlier ones: a pixel covered by masks 0 and 2 ends up as 2. Pixels
    // covered by none stay 255.
    for (std::size_t k = 0; k < merged; ++k) {
        const std::uint8_t* mask = masks.data() + k * plane;
        for (std::size_t i = 0; i < plane; ++i)
            if (mask[i] != 0) result[i] = static_cast<std::uint8_t>(k);
    }
    return result;
}

}  // namespace tavk::beta::utilities::FastSAMUtils
