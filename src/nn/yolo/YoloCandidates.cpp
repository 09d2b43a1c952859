// Overlap, suppression, top-K and detection making for YOLO candidates.
#include <algorithm>
#include <stdexcept>

#include "tavk/nn/DetectionParserUtils.hpp"

namespace tavk::utilities::DetectionParserUtils {

namespace {
// Falling score; equal scores in decoding order (layer, row, column), so results do not
// depend on the sort's implementation.
bool ranksBefore(const DetectionCandidate& a, const DetectionCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.layerIndex != b.layerIndex) return a.layerIndex < b.layerIndex;
    if (a.row != b.row) return a.row < b.row;
    return a.column < b.column;
}
}  // namespace

// Area of overlap divided by area of union. Boxes (0, 0, 10, 10) and (5, 0, 15, 10) overlap in 5 ×
// 10 = 50, their union is 100 + 100 - 50 = 150, and the result is about 0.33.
float YoloIntersectionOverUnion(const DetectionCandidate& a, const DetectionCandidate& b) {
    const float w = std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin);
    const float h = std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin);
    // Both signs are tested separately because boxes apart on both axes have two negative extents,
    // whose product would look like a real overlap.
    const float intersection = w < 0.0f || h < 0.0f ? 0.0f : w * h;
    const float united =
        (a.xmax - a.xmin) * (a.ymax - a.ymin) + (b.xmax - b.xmin) * (b.ymax - b.ymin) - intersection;
    return intersection / united;
}

// Greedy suppression: the best remaining candidate is kept and knocks out the lower-ranked ones
// that overlap it enough. Labels are not compared, so boxes of different classes suppress each
// other too. The caller's vector is left sorted by rank; the survivors are copies in that order.
std::vector<DetectionCandidate> nonMaximumSuppression(std::vector<DetectionCandidate>& candidates,
                                                      float iouThreshold) {
    std::stable_sort(candidates.begin(), candidates.end(), ranksBefore);
    std::vector<std::uint8_t> keep(candidates.size(), 1);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!keep[i]) continue;
        kept.push_back(i);
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            // An overlap equal to the threshold also suppresses. With an overlap of 0.33, a
            // threshold of 0.3 drops the lower box and 0.5 keeps it. A dropped box is skipped by
            // the outer loop, so it cannot suppress others.
            if (keep[j] && YoloIntersectionOverUnion(candidates[i], candidates[j]) >= iouThreshold) keep[j] = 0;
        }
    }
    std::vector<DetectionCandidate> survivors;
    survivors.reserve(kept.size());
    for (const auto i : kept) survivors.push_back(candidates[i]);
    return survivors;
}

void topKFilter(std::vector<DetectionCandidate>& candidates, std::int32_t k) {
    // Limits k to the range from 0 to the number of candidates, which keeps the middle iterator of
    // the partial sort inside the vector. A negative k therefore empties the list.
    const std::size_t count = std::min(candidates.size(), static_cast<std::size_t>(std::max(k, 0)));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                      ranksBefore);
    // Only the first count elements are sorted; the rest are in no defined order and are cut off
    // here.
    candidates.resize(count);
}

// Appends one detection per candidate in the given order. keypointDecode relies on that order to
// find a survivor's detection by index.
void createImgDetections(const std::vector<DetectionCandidate>& candidates, ImgDetections& detections,
                         std::uint32_t width, std::uint32_t height) {
    for (const auto& candidate : candidates) {
        const float x0 = std::min(candidate.xmin, candidate.xmax);
        const float y0 = std::min(candidate.ymin, candidate.ymax);
        const float w = std::max(candidate.xmin, candidate.xmax) - x0;
        const float h = std::max(candidate.ymin, candidate.ymax) - y0;
        if (width == 0 || height == 0) throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
        // Candidate edges are always input pixels, even a small box near the origin.
        const auto fw = static_cast<float>(width);
        const auto fh = static_cast<float>(height);
        // The box is stored by centre and size as fractions of the input: edges 100 and 200 on a
        // width of 400 give a centre of 0.375 and a width of 0.25.
        const RotatedRect box(Point2f((x0 + w * 0.5f) / fw, (y0 + h * 0.5f) / fh, true), Size2f(w / fw, h / fh, true),
                              0.0f);
        ImgDetection detection;
        detection.setBoundingBox(box, width, height);
        detection.confidence = candidate.score;
        detection.label = static_cast<std::uint32_t>(candidate.label);
        if (candidate.labelName) detection.labelName = *candidate.labelName;
        detections.detections.push_back(std::move(detection));
    }
}

}  // namespace tavk::utilities::DetectionParserUtils
