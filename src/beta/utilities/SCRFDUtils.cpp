/*
 * Decodes multi-stride face detections, where each anchor has a score, four box distances and ten
 * landmark distances, into normalised boxes with five landmarks. Anchor centres are computed
 * separately and passed in, and their order must match that of the network's values at each
 * stride. The decoder pools the candidates of all strides, sorts them by score, suppresses
 * overlaps in pixel coordinates and divides by the input size only for validity tests and output.
 * The two distance helpers do the same offset arithmetic on ready-made pixel distances, without
 * applying a stride.
 */
#include "tavk/beta/utilities/SCRFDUtils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "beta/utilities/DecoderArithmetic.hpp"
#include "tavk/beta/utilities/IndexOrdering.hpp"

namespace tavk::beta::utilities::SCRFDUtils {

namespace {

// Maximum and minimum that pass a NaN on, so a NaN box can never look like a small overlap.
float maxOf(float a, float b) {
    // A plain comparison with NaN is false and would return one of the operands depending on their
    // order, which could hide the NaN.
    if (std::isnan(a) || std::isnan(b)) return std::nanf("");
    return a < b ? b : a;
}
float minOf(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::nanf("");
    return b < a ? b : a;
}

// Highest score first: the ascending order reversed, ties as that order leaves them.
std::vector<std::int64_t> descending(const std::vector<float>& scores) {
    // Used for both the candidate order and the order inside nms, so the two calls treat equal
    // scores by the same rule.
    auto order = MLSDUtils::argsortAscending(scores);
    std::reverse(order.begin(), order.end());
    return order;
}

}  // namespace

// Lists centres row by row, then column by column, with the anchors of one cell next to each
// other. A 640 x 640 input at stride 8 with 2 anchors gives 80 x 80 x 2 = 12800 entries.
std::vector<AnchorCenter> computeAnchorCenters(std::int64_t stride, std::uint32_t inputWidth,
                                               std::uint32_t inputHeight, std::int64_t numAnchors) {
    if (stride <= 0) throw std::runtime_error(fmt::format("Feature stride must be positive, got {}.", stride));
    // Integer division drops a partial cell at the edge: a height of 100 at stride 8 gives 12
    // rows. The stride was checked above, so this cannot divide by zero.
    const std::int64_t rows = inputHeight / stride;
    const std::int64_t columns = inputWidth / stride;
    // Zero or negative anchor counts are treated as one anchor per cell.
    const std::int64_t repeats = numAnchors < 2 ? 1 : numAnchors;
    const float step = static_cast<float>(stride);
    std::vector<AnchorCenter> centers;
    centers.reserve(static_cast<std::size_t>(rows * columns * repeats));
    for (std::int64_t y = 0; y < rows; ++y) {
        for (std::int64_t x = 0; x < columns; ++x) {
            // A centre is the cell index times the stride, with no half-cell offset, so the first
            // one is (0, 0).
            const AnchorCenter center{static_cast<float>(x) * step, static_cast<float>(y) * step};
            for (std::int64_t a = 0; a < repeats; ++a) centers.push_back(center);
        }
    }
    return centers;
}

std::vector<std::array<float, 4>> distance2Bbox(const std::vector<AnchorCenter>& centers,
                                                const std::vector<float>& distances) {
    if (distances.size() != 4 * centers.size()) {
        throw std::runtime_error(fmt::format("Expected {} bounding box distance values for {} anchor centers, got {}.",
                                             4 * centers.size(), centers.size(), distances.size()));
    }
    std::vector<std::array<float, 4>> boxes(centers.size());
    for (std::size_t i = 0; i < centers.size(); ++i) {
        const auto [cx, cy] = centers[i];
        const float* d = distances.data() + 4 * i;
        // Distances run left, top, right, bottom from the centre: centre (16, 8) with 4, 2, 6, 3
        // gives the corners (12, 6) and (22, 11).
        boxes[i] = {cx - d[0], cy - d[1], cx + d[2], cy + d[3]};
    }
    return boxes;
}

std::vector<float> distance2Kps(const std::vector<AnchorCenter>& centers, const std::vector<float>& distances,
                                std::uint64_t valuesPerAnchor) {
    // Values come in x, y pairs; an odd count would make the loop below write one past its
    // anchor's share.
    if (valuesPerAnchor == 0 || valuesPerAnchor % 2 != 0) {
        throw std::runtime_error(
            fmt::format("Keypoint distance values per point must be a positive multiple of 2, got {}.", valuesPerAnchor));
    }
    if (distances.size() != valuesPerAnchor * centers.size()) {
        throw std::runtime_error(fmt::format("Expected {} keypoint distance values for {} anchor centers, got {}.",
                                             valuesPerAnchor * centers.size(), centers.size(), distances.size()));
    }
    std::vector<float> points(distances.size());
    for (std::size_t i = 0; i < centers.size(); ++i) {
        const auto [cx, cy] = centers[i];
        for (std::uint64_t p = 0; p < valuesPerAnchor; p += 2) {
            // Output keeps the flat layout of the input: anchor 2 with 10 values each and p = 4
            // fills positions 24 and 25.
            const std::size_t at = i * valuesPerAnchor + p;
            points[at] = cx + distances[at];
            points[at + 1] = cy + distances[at + 1];
        }
    }
    return points;
}

// Greedy suppression: the best remaining box is kept and removes the others that overlap it too
// much, until none remain. Returns indexes into the given candidates, highest score first; empty
// input gives an empty result.
std::vector<std::int64_t> nms(const std::vector<std::array<float, 5>>& candidates, float iouThreshold) {
    std::vector<float> areas(candidates.size());
    std::vector<float> scores(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        // Corners count as inclusive pixels, hence the +1: x from 0 to 9 is 10 wide. The
        // intersection below uses the same convention, and the two must agree for the ratio to
        // hold.
        areas[i] = (c[2] - c[0] + 1.0f) * (c[3] - c[1] + 1.0f);
        scores[i] = c[4];
    }
    std::vector<std::int64_t> order = descending(scores);
    std::vector<std::int64_t> kept;
    std::vector<std::int64_t> next;
    // The front entry leaves the list in every round, so the loop ends even if nothing is
    // suppressed.
    while (!order.empty()) {
        const auto best = static_cast<std::size_t>(order.front());
        kept.push_back(order.front());
        const auto& b = candidates[best];
        next.clear();
        for (std::size_t k = 1; k < order.size(); ++k) {
            const auto i = static_cast<std::size_t>(order[k]);
            const auto& c = candidates[i];
            // Spans 0 to 9 and 5 to 14 share 9 - 5 + 1 = 5 pixels; disjoint spans go negative and
            // are raised to 0.
            const float w = maxOf(0.0f, minOf(c[2], b[2]) - maxOf(c[0], b[0]) + 1.0f);
            const float h = maxOf(0.0f, minOf(c[3], b[3]) - maxOf(c[1], b[1]) + 1.0f);
            const float inter = w * h;
            // Intersection over union: two 10 x 10 boxes sharing 5 x 10 pixels give 50 / (100 +
            // 100 - 50), about 0.33.
            const float overlap = inter / (areas[i] + areas[best] - inter);
            // An overlap equal to the threshold survives, while a NaN overlap fails the comparison
            // and the box is removed.
            if (iouThreshold >= overlap) next.push_back(order[k]);
        }
        order.swap(next);
    }
    return kept;
}

ScrfdDetections computeScrfdDetections(const std::vector<std::vector<float>>& bboxDistances,
                                       const std::vector<std::vector<float>>& scores,
                                       const std::vector<std::vector<float>>& kpsDistances,
                                       const std::vector<std::int64_t>& strides, std::uint32_t inputWidth,
                                       std::uint32_t inputHeight, float confidenceThreshold, float iouThreshold,
                                       std::int32_t maxDetections,
                                       const std::vector<std::vector<AnchorCenter>>& anchorCenters) {
    if (strides.empty()) throw std::runtime_error("SCRFD decoding requires at least one feature stride.");
    if (maxDetections <= 0) throw std::runtime_error("Maximum detections must be positive.");
    const std::size_t levels = strides.size();
    if (scores.size() != levels || bboxDistances.size() != levels || kpsDistances.size() != levels ||
        anchorCenters.size() != levels) {
        throw std::runtime_error(fmt::format("Expected {} per-stride score, bbox, kps and anchor vectors, got {}, {}, {} and {}.",
                                             levels, scores.size(), bboxDistances.size(), kpsDistances.size(),
                                             anchorCenters.size()));
    }
    // All strides are checked before any is decoded, since the loops below index the distance and
    // anchor vectors by the score index alone.
    for (std::size_t s = 0; s < levels; ++s) {
        const std::size_t n = scores[s].size();
        if (bboxDistances[s].size() != 4 * n) {
            throw std::runtime_error(fmt::format("SCRFD stride {}: expected {} bbox values for {} scores, got {}.", strides[s],
                                                 4 * n, n, bboxDistances[s].size()));
        }
        if (kpsDistances[s].size() != 10 * n) {
            throw std::runtime_error(fmt::format("SCRFD stride {}: expected {} kps values for {} scores, got {}.", strides[s],
                                                 10 * n, n, kpsDistances[s].size()));
        }
        if (anchorCenters[s].size() != n) {
            throw std::runtime_error(fmt::format(
                "SCRFD stride {}: got {} scores but {} anchor centers; the tensor size must match the anchor grid derived "
                "from the input size ({}, {}), the stride and the number of anchors.",
                strides[s], n, anchorCenters[s].size(), inputWidth, inputHeight));
        }
    }

    const double width = inputWidth;
    const double height = inputHeight;
    ScrfdDetections result;
    // These three lists grow together, so one index finds a candidate's box, landmarks and score.
    // Box corners stay in input pixels.
    std::vector<std::array<float, 5>> candidates;
    std::vector<std::array<float, 10>> points;
    std::vector<float> candidateScores;
    for (std::size_t s = 0; s < levels; ++s) {
        const float stride = static_cast<float>(strides[s]);
        const auto& levelScores = scores[s];
        for (std::size_t i = 0; i < levelScores.size(); ++i) {
            const float score = levelScores[i];
            // Keeps a score equal to the threshold and rejects NaN.
            if (!(score >= confidenceThreshold)) continue;
            const auto [cx, cy] = anchorCenters[s][i];
            const float* d = bboxDistances[s].data() + 4 * i;
            // Distances are in units of the stride: 2.5 at stride 8 moves an edge 20 pixels from
            // the centre.
            const std::array<float, 5> box{cx - d[0] * stride, cy - d[1] * stride, cx + d[2] * stride, cy + d[3] * stride,
                                           score};
            const float* k = kpsDistances[s].data() + 10 * i;
            std::array<float, 10> face;
            // Cleared by a NaN in any landmark coordinate; an infinite one does not clear it.
            bool finite = true;
            for (std::size_t p = 0; p < 10; p += 2) {
                face[p] = cx + k[p] * stride;
                face[p + 1] = cy + k[p + 1] * stride;
                finite = finite && !std::isnan(face[p]) && !std::isnan(face[p + 1]);
            }
            // The corners as they will be reported: a face the output could not hold in order
            // (or a NaN anywhere) is left out here, before it can suppress good ones.
            const double x1 = decoding::clampUnit(box[0] / width), x2 = decoding::clampUnit(box[2] / width);
            const double y1 = decoding::clampUnit(box[1] / height), y2 = decoding::clampUnit(box[3] / height);
            if (!finite || !(x2 >= x1) || !(y2 >= y1)) {
                ++result.invalidBoxes;
                continue;
            }
            candidates.push_back(box);
            points.push_back(face);
            candidateScores.push_back(score);
        }
    }

    const auto order = descending(candidateScores);
    std::vector<std::array<float, 5>> ordered;
    ordered.reserve(order.size());
    for (const auto index : order) ordered.push_back(candidates[static_cast<std::size_t>(index)]);
    // The result indexes the sorted list, not the candidates. The scores travel in the fifth
    // element, where nms reads them to sort again by itself.
    const auto kept = nms(ordered, iouThreshold);
    // The cap comes after suppression, so suppressed boxes take none of the places.
    const std::size_t count = std::min(kept.size(), static_cast<std::size_t>(maxDetections));

    for (std::size_t j = 0; j < count; ++j) {
        // Two steps back to the candidate: with order {2, 0, 1}, a kept value of 2 means candidate
        // 1.
        const auto candidate = static_cast<std::size_t>(order[static_cast<std::size_t>(kept[j])]);
        const auto& box = candidates[candidate];
        const double x1 = decoding::clampUnit(box[0] / width), x2 = decoding::clampUnit(box[2] / width);
        const double y1 = decoding::clampUnit(box[1] / height), y2 = decoding::clampUnit(box[3] / height);
        // Box x from 64 to 192 on a 640-wide input gives 0.1 and 0.3, hence centre 0.2 and width
        // 0.2.
        result.boxes.push_back({static_cast<float>(decoding::clampUnit((x1 + x2) * 0.5)),
                                static_cast<float>(decoding::clampUnit((y1 + y2) * 0.5)),
                                static_cast<float>(decoding::clampUnit(x2 - x1)),
                                static_cast<float>(decoding::clampUnit(y2 - y1))});
        result.scores.push_back(box[4]);
        FaceLandmarks face;
        const auto& p = points[candidate];
        for (std::size_t k = 0; k < 5; ++k) {
            // Each coordinate is clamped by itself, so a landmark outside the image is moved, not
            // dropped.
            face[k] = {static_cast<float>(decoding::clampUnit(p[2 * k] / width)),
                       static_cast<float>(decoding::clampUnit(p[2 * k + 1] / height))};
        }
        result.keypoints.push_back(face);
    }
    return result;
}

}  // namespace tavk::beta::utilities::SCRFDUtils
