#include "tracker/OverlapPairs.hpp"

#include <algorithm>
#include <cmath>

#include "tracker/BoxMetrics.hpp"

namespace tavk::impl {

namespace {

// A box that can share a positive area with another: finite corners, positive extents.
bool intersectable(const Eigen::MatrixXf& boxes, Eigen::Index r) {
    const float x1 = boxes(r, 0), y1 = boxes(r, 1), x2 = boxes(r, 2), y2 = boxes(r, 3);
    return std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2) && x2 > x1 && y2 > y1;
}

// A tracker's corners side by side, so the sweep reads them in sequence.
struct SweptBox {
    float x1, y1, x2, y2;
    int row;
};

}  // namespace

std::vector<OverlapPair> overlapPairs(const Eigen::MatrixXf& detections, const Eigen::MatrixXf& trackers,
                                      float threshold) {
    std::vector<OverlapPair> pairs;
    const auto n = static_cast<int>(detections.rows());
    const auto m = static_cast<int>(trackers.rows());
    const auto keep = [&](int d, int t) {
        const float overlap = iou_of(detections, d, trackers, t);
        if (overlap >= threshold) pairs.push_back({d, t, overlap});
    };
    if (!(threshold > 0.0f)) {
        if (!std::isnan(threshold)) {
            for (int d = 0; d < n; ++d) {
                for (int t = 0; t < m; ++t) keep(d, t);
            }
        }
        return pairs;
    }

    // An overlap above 0 needs a positive intersection, so both boxes finite with positive
    // extents (any other box gives 0 or NaN) and the tracker's left edge within the widest
    // tracker's width left of the detection's left edge and before its right edge.
    std::vector<SweptBox> byLeft;
    byLeft.reserve(static_cast<std::size_t>(m));
    double widest = 0.0;
    for (int t = 0; t < m; ++t) {
        if (!intersectable(trackers, t)) continue;
        byLeft.push_back({trackers(t, 0), trackers(t, 1), trackers(t, 2), trackers(t, 3), t});
        widest = std::max(widest, static_cast<double>(trackers(t, 2)) - trackers(t, 0));
    }
    std::sort(byLeft.begin(), byLeft.end(),
              [](const SweptBox& a, const SweptBox& b) { return a.x1 < b.x1 || (a.x1 == b.x1 && a.row < b.row); });
    std::vector<int> near;
    for (int d = 0; d < n; ++d) {
        if (!intersectable(detections, d)) continue;
        const float x1 = detections(d, 0), y1 = detections(d, 1), x2 = detections(d, 2), y2 = detections(d, 3);
        // A margin wider than any rounding of the width, so the exact test below decides.
        const double from = x1 - widest - 1e-3 * (std::fabs(x1) + widest) - 1.0;
        auto it = std::lower_bound(byLeft.begin(), byLeft.end(), from,
                                   [](const SweptBox& t, double x) { return static_cast<double>(t.x1) < x; });
        near.clear();
        // The intersection's width and height are positive exactly when the extents overlap
        // strictly on both axes (a difference of two distinct floats is never 0); the other
        // pairs score 0, below the threshold, and need no overlap computed.
        for (; it != byLeft.end() && it->x1 < x2; ++it) {
            if (it->x2 > x1 && it->y1 < y2 && it->y2 > y1) near.push_back(it->row);
        }
        std::sort(near.begin(), near.end());
        for (const int t : near) keep(d, t);
    }
    return pairs;
}

}  // namespace tavk::impl
