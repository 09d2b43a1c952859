/*
 * Scores pairs of boxes by overlap and gives the direction between their centres. The batch
 * functions apply the same per-pair arithmetic to whole matrices, so a single pair and a matrix
 * entry agree. Nothing is kept between calls.
 */
#include "tracker/BoxMetrics.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tavk::impl {

namespace {

float area(const Eigen::MatrixXf& boxes, Eigen::Index row) {
    // Nothing is clamped, so a box with just one pair of edges swapped has a negative area.
    return (boxes(row, 2) - boxes(row, 0)) * (boxes(row, 3) - boxes(row, 1));
}

float intersection(const Eigen::MatrixXf& a, Eigen::Index i, const Eigen::MatrixXf& b, Eigen::Index j) {
    const float xx1 = std::max(a(i, 0), b(j, 0));
    const float yy1 = std::max(a(i, 1), b(j, 1));
    const float xx2 = std::min(a(i, 2), b(j, 2));
    const float yy2 = std::min(a(i, 3), b(j, 3));
    // Both sides are clamped before multiplying. For boxes (0,0,2,2) and (5,5,6,6) each side is 2
    // - 5 = -3, and the bare product would be an overlap of 9.
    const float w = std::max(0.0f, xx2 - xx1);
    const float h = std::max(0.0f, yy2 - yy1);
    return w * h;
}

}  // namespace

float iou_of(const Eigen::MatrixXf& a, Eigen::Index i, const Eigen::MatrixXf& b, Eigen::Index j) {
    const float inter = intersection(a, i, b, j);
    // The shared part lies in both areas and is taken off once. Boxes (0,0,2,2) and (1,0,3,2)
    // share 2, so the score is 2 / (4 + 4 - 2) = 1/3.
    return inter / (area(a, i) + area(b, j) - inter);
}

std::pair<float, float> speed_direction_of(const Eigen::MatrixXf& dets, Eigen::Index d, const Eigen::MatrixXf& tracks,
                                           Eigen::Index t) {
    const float cxd = (dets(d, 0) + dets(d, 2)) / 2.0f;
    const float cyd = (dets(d, 1) + dets(d, 3)) / 2.0f;
    const float cxt = (tracks(t, 0) + tracks(t, 2)) / 2.0f;
    const float cyt = (tracks(t, 1) + tracks(t, 3)) / 2.0f;
    const float ddx = cxd - cxt;
    const float ddy = cyd - cyt;
    // The small term avoids 0 / 0 when the centres coincide, which then gives direction (0, 0).
    // Offsets of 3 across and 4 down give a norm of 5 and about (0.8, 0.6), vertical part first.
    const float norm = std::sqrt(ddx * ddx + ddy * ddy) + 0.000001f;
    return {ddy / norm, ddx / norm};
}

Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    Eigen::MatrixXf result(a.rows(), b.rows());
    // The inner loop runs over rows because Eigen stores matrices by column by default.
    for (Eigen::Index j = 0; j < b.rows(); ++j) {
        for (Eigen::Index i = 0; i < a.rows(); ++i) result(i, j) = iou_of(a, i, b, j);
    }
    return result;
}

Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    const Eigen::Index p = a.rows();
    const Eigen::Index q = b.rows();
    Eigen::MatrixXf inter(p, q);
    Eigen::MatrixXf iou(p, q);
    Eigen::MatrixXf wc(p, q);
    Eigen::MatrixXf hc(p, q);
    bool enclosingPositive = true;
    for (Eigen::Index j = 0; j < q; ++j) {
        for (Eigen::Index i = 0; i < p; ++i) {
            inter(i, j) = intersection(a, i, b, j);
            iou(i, j) = inter(i, j) / (area(a, i) + area(b, j) - inter(i, j));
            wc(i, j) = std::max(a(i, 2), b(j, 2)) - std::min(a(i, 0), b(j, 0));
            hc(i, j) = std::max(a(i, 3), b(j, 3)) - std::min(a(i, 1), b(j, 1));
            // Written so that a NaN extent also fails the test.
            if (!(wc(i, j) > 0.0f) || !(hc(i, j) > 0.0f)) enclosingPositive = false;
        }
    }
    // One pair without a positive enclosing box switches the whole matrix to plain IoU, so that
    // all entries stay on one scale. That is why the extents of all pairs are gathered before any
    // score is rescaled.
    if (!enclosingPositive) return iou;
    Eigen::MatrixXf result(p, q);
    for (Eigen::Index j = 0; j < q; ++j) {
        for (Eigen::Index i = 0; i < p; ++i) {
            const float enclosing = wc(i, j) * hc(i, j);
            const float g = iou(i, j) - (enclosing - inter(i, j)) / enclosing;
            result(i, j) = (g + 1.0f) / 2.0f;
        }
    }
    return result;
}

std::pair<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                  const Eigen::MatrixXf& tracks) {
    const Eigen::Index p = dets.rows();
    const Eigen::Index q = tracks.rows();
    Eigen::MatrixXf dy(q, p);
    Eigen::MatrixXf dx(q, p);
    for (Eigen::Index d = 0; d < p; ++d) {
        // The result has tracks as rows and detections as columns, the reverse of the dets, tracks
        // argument order.
        for (Eigen::Index t = 0; t < q; ++t) std::tie(dy(t, d), dx(t, d)) = speed_direction_of(dets, d, tracks, t);
    }
    return {dy, dx};
}

}  // namespace tavk::impl
