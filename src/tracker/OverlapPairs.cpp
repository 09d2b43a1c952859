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
    std::vector<int> byLeft;
    double widest = 0.0;
    for (int t = 0; t < m; ++t) {
        if (!intersectable(trackers, t)) continue;
        byLeft.push_back(t);
        widest = std::max(widest, static_cast<double>(trackers(t, 2)) - trackers(t, 0));
    }
    std::sort(byLeft.begin(), byLeft.end(), [&](int a, int b) {
        return trackers(a, 0) < trackers(b, 0) || (trackers(a, 0) == trackers(b, 0) && a < b);
    });
    std::vector<int> near;
    for (int d = 0; d < n; ++d) {
        if (!intersectable(detections, d)) continue;
        const double left = detections(d, 0);
        // A margin wider than any rounding of the width, so the exact test below decides.
        const double from = left - widest - 1e-3 * (std::fabs(left) + widest) - 1.0;
        auto it = std::lower_bound(byLeft.begin(), byLeft.end(), from,
                                   [&](int t, double x) { return static_cast<double>(trackers(t, 0)) < x; });
        near.clear();
        for (; it != byLeft.end() && trackers(*it, 0) < detections(d, 2); ++it) near.push_back(*it);
        std::sort(near.begin(), near.end());
        for (const int t : near) keep(d, t);
    }
    return pairs;
}

}  // namespace tavk::impl
