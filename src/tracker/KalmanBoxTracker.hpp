#pragma once

#include "utility/InternalApi.hpp"
// Motion model of one tracked object: a constant-velocity Kalman filter of its image box
// (centre, area, aspect ratio), its matched observations for the motion direction, the counters
// of the birth and lifespan rules, and a constant-velocity filter of its 3D position.

#include <array>
#include <memory>

#include <Eigen/Core>

#include "tracker/KalmanFilterNew.hpp"
#include "tracker/ObservationHistory.hpp"

namespace tavk::impl {

/// Corner box [x1, y1, x2, y2, ...] to the measurement [u, v, s, r] (centre, area, width/height).
TAVK_INTERNAL_API Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox);
/// State [u, v, s, r, ...] to the corner box [x1, y1, x2, y2]; a negative s · r gives NaN.
TAVK_INTERNAL_API Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x);
/// Unit direction (vertical, horizontal) from the centre of `earlier` to the centre of `later`.
TAVK_INTERNAL_API Eigen::Vector2f speed_direction(Eigen::VectorXf earlier, Eigen::VectorXf later);
/// The observation a track's direction is measured from: the oldest within the last k ages,
/// else the newest; five times -1 when there is none. Refers into `observations` (or to a
/// constant), so it holds until they change.
TAVK_INTERNAL_API const Eigen::VectorXf& k_previous_obs(const ObservationHistory& observations, int cur_age, int k);

class TAVK_INTERNAL_API OCSTracker::State::KalmanBoxTracker {
public:
    /// `bbox` is [x1, y1, x2, y2, score] in frame pixels; `point` in millimetres.
    KalmanBoxTracker(Eigen::VectorXf bbox, int label, const Point3f& point, int delta_t);

    /// Advances one frame; returns the predicted corner box as a row of four values.
    Eigen::RowVectorXf predict();
    /// Applies the matched detection, or coasts when `bbox` is null. `point` may be null.
    void update(const Eigen::VectorXf* bbox, int label, const Point3f* point);
    /// Corner box of the current box state.
    Eigen::VectorXf get_state() const;
    /// Rebuilds the 3D model's transition and process noise for a frame interval in seconds.
    void update_spatial_model_dt(float dt);

    std::shared_ptr<KalmanFilterNew> kf;
    std::shared_ptr<KalmanFilterNew> spatial_kf;
    int time_since_update = 0;
    int hit_streak = 0;
    int age = 0;
    float score = 0.0f;
    int label = 0;
    Eigen::VectorXf last_observation;
    ObservationHistory observations;
    Eigen::Vector2f velocity = Eigen::Vector2f::Zero();
    std::array<float, 3> spatial_velocity{0.0f, 0.0f, 0.0f};  ///< mm/s
    SpatialPosition observed_position;
    SpatialPosition spatial_position;
    bool spatial_initialized = false;
    int delta_t = 1;
    bool removed = false;

private:
    void init_spatial(const Point3f& point);
    void predict_spatial();
    void update_spatial(const Point3f* point);
};

}  // namespace tavk::impl
