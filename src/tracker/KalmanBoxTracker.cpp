/*
 * Converts corner boxes to and from the filter's centre, area and ratio form, and runs one track's
 * frame cycle on them. A frame calls predict, which raises age, and then update, which files the
 * matched box under that age for the direction look-back. A missed frame still calls update, with
 * a null box, so that the filter can count the gap.
 */
#include "tracker/KalmanBoxTracker.hpp"

#include <cmath>

namespace tavk::impl {

using KalmanBoxTracker = OCSTracker::State::KalmanBoxTracker;
using FilterType = OCSTracker::State::KalmanFilterNew::FilterType;

namespace {
// Observations kept per track for the direction look-back.
constexpr std::size_t kMaxObservations = 300;
}  // namespace

Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox) {
    const float w = bbox[2] - bbox[0];
    const float h = bbox[3] - bbox[1];
    const double u = bbox[0] + w / 2.0;
    const double v = bbox[1] + h / 2.0;
    const double s = static_cast<double>(w) * h;
    // The small term keeps a box of zero height from dividing by zero.
    const double r = w / (h + 0.000001);
    Eigen::VectorXf z(4);
    z << static_cast<float>(u), static_cast<float>(v), static_cast<float>(s), static_cast<float>(r);
    return z;
}

// Width comes first and height follows from it: s = 3200 and r = 0.5 give w = sqrt(1600) = 40 and
// h = 3200 / 40 = 80. A zero area ends in 0 / 0, so h is NaN.
Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x) {
    const float w = std::sqrt(x[2] * x[3]);
    const float h = x[2] / w;
    Eigen::VectorXf box(4);
    box << x[0] - w / 2.0f, x[1] - h / 2.0f, x[0] + w / 2.0f, x[1] + h / 2.0f;
    return box;
}

Eigen::Vector2f speed_direction(Eigen::VectorXf earlier, Eigen::VectorXf later) {
    const double cx1 = (earlier[0] + earlier[2]) / 2.0;
    const double cy1 = (earlier[1] + earlier[3]) / 2.0;
    const double cx2 = (later[0] + later[2]) / 2.0;
    const double cy2 = (later[1] + later[3]) / 2.0;
    const double dy = cy2 - cy1;
    const double dx = cx2 - cx1;
    // The small term turns coinciding centres into (0, 0) instead of NaN.
    const float norm = static_cast<float>(std::sqrt(dx * dx + dy * dy) + 0.000001);
    return {static_cast<float>(dy) / norm, static_cast<float>(dx) / norm};
}

const Eigen::VectorXf& k_previous_obs(const ObservationHistory& observations, int cur_age, int k) {
    static const Eigen::VectorXf none = Eigen::VectorXf::Constant(5, -1.0f);
    if (observations.empty()) return none;
    // With cur_age 10 and k 3 this tries ages 7, 8 and 9, in that order.
    for (int i = 0; i < k; ++i) {
        if (const Eigen::VectorXf* found = observations.find(cur_age - k + i)) return *found;
    }
    return observations.newest();
}

KalmanBoxTracker::KalmanBoxTracker(Eigen::VectorXf bbox, int label, const Point3f& point, int delta_t)
    : kf(std::make_shared<KalmanFilterNew>(7, 4, FilterType::OBSERVATION_CENTRIC)),
      label(label),
      last_observation(Eigen::VectorXf::Constant(5, -1.0f)),
      delta_t(delta_t) {
    kf->F(0, 4) = 1.0f;
    kf->F(1, 5) = 1.0f;
    kf->F(2, 6) = 1.0f;
    kf->H(0, 0) = 1.0f;
    kf->H(1, 1) = 1.0f;
    kf->H(2, 2) = 1.0f;
    kf->H(3, 3) = 1.0f;
    // The same steps, in the same single-precision order, as the reference values were made.
    kf->R.bottomRightCorner(2, 2) *= 10.0f;
    // The two scalings stack: the three rates start at variance 1 * 1000 * 10 = 10000 and the
    // measured values at 10, so early measurements can move the unknown rates strongly.
    kf->P.bottomRightCorner(3, 3) *= 1000.0f;
    kf->P *= 10.0f;
    kf->Q(6, 6) *= 0.01f;
    kf->Q.bottomRightCorner(3, 3) *= 0.01f;
    kf->x.head(4) = convert_bbox_to_z(bbox);
    score = bbox[4];
    init_spatial(point);
}

Eigen::RowVectorXf KalmanBoxTracker::predict() {
    // An area of 100 with a rate of -120 would become -20 and break the square root of the box
    // conversion; clearing the rate holds it at 100.
    if (kf->x[6] + kf->x[2] <= 0.0f) kf->x[6] = 0.0f;
    kf->predict();
    predict_spatial();
    ++age;
    // Tested before the increment, so a track matched in the previous frame keeps its streak.
    if (time_since_update > 0) hit_streak = 0;
    ++time_since_update;
    return convert_x_to_bbox(kf->x).transpose();
}

void KalmanBoxTracker::update(const Eigen::VectorXf* bbox, int detectionLabel, const Point3f* point) {
    if (bbox == nullptr) {
        kf->update(Eigen::VectorXf());
        update_spatial(point);
        return;
    }
    score = (*bbox)[4];
    label = detectionLabel;
    // The placeholder observation sums to -5; the sum is truncated towards zero.
    if (static_cast<int>(last_observation.sum()) >= 0) {
        const Eigen::VectorXf* previous = nullptr;
        for (int i = 0; i < delta_t; ++i) {
            previous = observations.find(age - delta_t + i);
            if (previous != nullptr) break;
        }
        // A copy, because the pointer leads into the history that dropOldest changes next.
        const Eigen::VectorXf previousBox = previous != nullptr ? *previous : last_observation;
        if (observations.size() > kMaxObservations) observations.dropOldest();
        velocity = speed_direction(previousBox, *bbox);
    }
    last_observation = *bbox;
    observations.record(age, *bbox);
    time_since_update = 0;
    ++hit_streak;
    kf->update(convert_bbox_to_z(*bbox));
    update_spatial(point);
}

Eigen::VectorXf KalmanBoxTracker::get_state() const {
    return convert_x_to_bbox(kf->x);
}

}  // namespace tavk::impl
