/*
 * Runs the predict and correct cycle and repairs the state after a gap in the measurements. The
 * first update without a measurement saves the filter, already predicted to that frame; the next
 * real one restores it and replays the gap with interpolated boxes before being applied itself.
 * The replay relies on measurement_history for both end points and the number of steps.
 */
#include "tracker/KalmanFilterNew.hpp"

#include <cmath>

#include <Eigen/LU>

namespace tavk::impl {

using KalmanFilterNew = OCSTracker::State::KalmanFilterNew;

// For the updates m1, none, none, m2 the two misses raise missed to 2, and m2 then sets gap to 3.
// Misses before the first measurement are not counted, as there is nothing to interpolate from.
void KalmanFilterNew::MeasurementHistory::record(const Eigen::VectorXf& measurement) {
    if (measurement.size() == 0) {
        if (newest.size() != 0) ++missed;
        return;
    }
    if (newest.size() != 0) {
        previous = newest;
        gap = missed + 1;
    }
    newest = measurement;
    missed = 0;
}

std::int64_t KalmanFilterNew::MeasurementHistory::entries() const {
    if (newest.size() == 0) return 0;
    return 1 + missed + (previous.size() != 0 ? gap : 0);
}

KalmanFilterNew::KalmanFilterNew(int dim_x, int dim_z, FilterType type)
    : dim_z(dim_z),
      dim_x(dim_x),
      type(type),
      x(Eigen::VectorXf::Zero(dim_x)),
      P(Eigen::MatrixXf::Identity(dim_x, dim_x)),
      Q(Eigen::MatrixXf::Identity(dim_x, dim_x)),
      F(Eigen::MatrixXf::Identity(dim_x, dim_x)),
      H(Eigen::MatrixXf::Zero(dim_z, dim_x)),
      R(Eigen::MatrixXf::Identity(dim_z, dim_z)),
      z(Eigen::VectorXf::Zero(dim_z)),
      K(Eigen::MatrixXf::Zero(dim_x, dim_z)),
      y(Eigen::MatrixXf::Zero(dim_z, 1)),
      S(Eigen::MatrixXf::Zero(dim_z, dim_z)),
      SI(Eigen::MatrixXf::Zero(dim_z, dim_z)),
      I(Eigen::MatrixXf::Identity(dim_x, dim_x)) {}

void KalmanFilterNew::predict() {
    x = F * x;
    P = alpha * (F * P * F.transpose()) + Q;
}

void KalmanFilterNew::update(const Eigen::VectorXf& measurement) {
    // The entry is recorded first, so the re-update already sees the measurement that ends a gap.
    if (type == FilterType::OBSERVATION_CENTRIC) measurement_history.record(measurement);
    if (measurement.size() != 0) {
        // Must come before the correction, since restoring the snapshot overwrites x and P. On a
        // track's first measurement there is no snapshot yet and the call returns at once.
        if (!observed) unfreeze();
        observed = true;
        correct(measurement);
        return;
    }
    // Only the first miss of a gap saves; later ones would replace the state the replay has to
    // start from.
    if (observed) freeze();
    observed = false;
    z = Eigen::VectorXf::Zero(dim_z);
    y = Eigen::MatrixXf::Zero(dim_z, 1);
}

void KalmanFilterNew::correct(const Eigen::VectorXf& measurement) {
    y = measurement - H * x;
    const Eigen::MatrixXf PHT = P * H.transpose();
    S = H * PHT + R;
    // A general LU inverse: the closed-form inverse of small fixed sizes rounds differently.
    SI = Eigen::PartialPivLU<Eigen::MatrixXf>(S).inverse();
    K = PHT * SI;
    x = x + K * y;
    const Eigen::MatrixXf IKH = I - K * H;
    // This longer form of the covariance update keeps P symmetric and non-negative under rounding
    // better than (I - KH)P does.
    P = IKH * P * IKH.transpose() + K * R * K.transpose();
    z = measurement;
}

void KalmanFilterNew::freeze() {
    if (type != FilterType::OBSERVATION_CENTRIC) return;
    has_snapshot = true;
    // The values follow the member order of Data; swapping two matrices would still compile.
    snapshot = Data{x, P, Q, F, H, R, alpha, z, K, y, S, SI, measurement_history};
}

void KalmanFilterNew::unfreeze() {
    if (type != FilterType::OBSERVATION_CENTRIC || !has_snapshot) return;
    // The history is not restored with the rest, because the saved one lacks the measurement that
    // ended the gap.
    const MeasurementHistory history = measurement_history;
    x = snapshot.x;
    P = snapshot.P;
    Q = snapshot.Q;
    F = snapshot.F;
    H = snapshot.H;
    R = snapshot.R;
    alpha = snapshot.alpha;
    z = snapshot.z;
    K = snapshot.K;
    y = snapshot.y;
    S = snapshot.S;
    SI = snapshot.SI;
    if (history.newest.size() == 0 || history.previous.size() == 0) return;

    const Eigen::VectorXf& box1 = history.previous;
    const Eigen::VectorXf& box2 = history.newest;
    const std::int64_t gap = history.gap;
    // Width and height are interpolated, not area and ratio.
    const float w1 = std::sqrt(box1[2] * box1[3]);
    // From s = w * h and r = w / h, s / r is the squared height: 3200 / 0.5 = 6400 gives 80.
    const float h1 = std::sqrt(box1[2] / box1[3]);
    const float w2 = std::sqrt(box2[2] * box2[3]);
    const float h2 = std::sqrt(box2[2] / box2[3]);
    const double steps = static_cast<double>(gap);
    const double dx = (static_cast<double>(box2[0]) - box1[0]) / steps;
    const double dy = (static_cast<double>(box2[1]) - box1[1]) / steps;
    const double dw = (static_cast<double>(w2) - w1) / steps;
    const double dh = (static_cast<double>(h2) - h1) / steps;
    Eigen::VectorXf virtualMeasurement(4);
    // Starts one step past box1 and ends on box2: widths 40 and 70 with gap 3 give 50, 60 and 70.
    for (std::int64_t i = 0; i < gap; ++i) {
        const double k = static_cast<double>(i + 1);
        const double cx = box1[0] + k * dx;
        const double cy = box1[1] + k * dy;
        const double w = w1 + k * dw;
        const double h = h1 + k * dh;
        virtualMeasurement << static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(w * h),
            static_cast<float>(w / h);
        correct(virtualMeasurement);
        // The snapshot was already predicted to the first missed frame, so gap corrections need
        // only gap - 1 predictions to reach the current frame.
        if (i < gap - 1) predict();
    }
}

}  // namespace tavk::impl
