#pragma once

#include "utility/InternalApi.hpp"
// Trackers and tracklets of one class key, and the tracker's frame step for them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tracker/KalmanBoxTracker.hpp"

namespace tavk::impl {

class TAVK_INTERNAL_API OCSTracker::State::ClassState {
public:
    using Metric = std::function<Eigen::MatrixXf(const Eigen::MatrixXf&, const Eigen::MatrixXf&)>;

    /// `metric` names the second round's score: "iou" or "giou".
    ClassState(State& owner, std::int32_t max_lifespan, std::int32_t birth_threshold, float association_threshold,
               std::int32_t delta_t, const std::string& metric, float inertia);

    /// The frame step; `points` pair with `detections` (millimetres, (0, 0, 0) when unknown).
    void update(const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                bool predictionOnly);
    /// Erases the pairs marked removed.
    void prep();
    /// Copies tracker k's 3D velocity (m/s) and speed into tracklet k.
    void sync_tracklet_motion(std::size_t k);
    /// Blends 3D proximity into near-tied scores of each detection row (second round).
    void apply_spatial_tiebreak(Eigen::MatrixXf& scores, const Eigen::MatrixXf& detectionPositions,
                                const Eigen::MatrixXf& trackerPositions) const;
    /// Marks pair k removed and lowers the live count once; an already marked pair is left alone.
    void remove_tracker(std::size_t k);

    State& owner;
    std::int32_t max_lifespan;
    std::int32_t birth_threshold;
    float association_threshold;
    std::int32_t delta_t;
    float inertia;
    Metric association;
    std::vector<KalmanBoxTracker> trackers;
    std::vector<TrackletExt> tracklets;

private:
    enum class BirthRule { Age, HitStreak };
    void apply_detection(std::size_t k, const Eigen::MatrixXf& dets, Eigen::Index d,
                         const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                         const std::vector<std::size_t>& inputIndex, BirthRule rule);
};

}  // namespace tavk::impl
