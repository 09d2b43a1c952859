#pragma once

#include "utility/InternalApi.hpp"
// Pairwise scores of two box sets. Boxes are matrix rows with the corners x1, y1, x2, y2 (left,
// top, right, bottom) in columns 0 to 3; further columns are ignored.

#include <utility>

#include <Eigen/Core>

namespace tavk::impl {

/// Intersection over union, one row per box of `a`, one column per box of `b`. Two zero-area
/// boxes that do not overlap give NaN (0 / 0); callers treat NaN as "no overlap".
TAVK_INTERNAL_API Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b);

/// Generalised IoU rescaled to [0, 1]; the plain IoU matrix when any pair's enclosing box has no
/// positive width or height.
TAVK_INTERNAL_API Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b);

/// Unit directions (dy, dx) from every track centre to every detection centre, each
/// tracks × detections.
TAVK_INTERNAL_API std::pair<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                  const Eigen::MatrixXf& tracks);

}  // namespace tavk::impl
