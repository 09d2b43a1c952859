#pragma once
// The detection-tracker pairs whose overlap reaches a threshold, found without testing every
// pair when the threshold needs the boxes to intersect.

#include <utility>
#include <vector>

#include <Eigen/Core>

namespace tavk::impl {

/// Pairs (detection row, tracker row) with iou_of(detections, d, trackers, t) >= threshold, each
/// with that overlap, ordered by detection then tracker. A threshold above 0 is met only by boxes
/// that intersect, which a sweep over the trackers' left edges finds; otherwise every pair is
/// tested. A NaN overlap or threshold never passes.
struct OverlapPair {
    int detection;
    int tracker;
    float overlap;
};
std::vector<OverlapPair> overlapPairs(const Eigen::MatrixXf& detections, const Eigen::MatrixXf& trackers,
                                      float threshold);

}  // namespace tavk::impl
