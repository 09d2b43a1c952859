#pragma once

#include "utility/InternalApi.hpp"
// The tracker's whole state: fixed settings, the per-class states, frame interval and ids.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tracker/OCSTracker.hpp"

namespace tavk::impl {

struct TAVK_INTERNAL_API OCSTracker::State {
    /// A 3D point in millimetres; a depth below 1 mm means there is none.
    struct SpatialPosition {
        Point3f position;
        bool valid = false;

        SpatialPosition() = default;
        explicit SpatialPosition(const Point3f& point) : position(point), valid(point.z >= 1.0f) {}
    };

    class KalmanFilterNew;
    class KalmanBoxTracker;
    class ClassState;

    explicit State(const TrackerParameters& parameters);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /// Measures the frame interval from the frame's host timestamp.
    void update_frame_timestamp(const ImgFrame& frame);
    /// Groups the detections by class and steps every class, also those without detections.
    void update(const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                bool predictionOnly);
    /// Copies of all stored tracklets, class by class (ascending class key), in stored order.
    std::vector<Tracklet> get_tracklets() const;
    /// Id of a new tracklet under the id policy.
    std::uint32_t get_next_id();
    /// Marks the named tracklets removed; unknown and already removed ids change nothing.
    void remove_tracklets(const std::vector<std::int32_t>& ids);

    std::int32_t max_lifespan;
    std::int32_t birth_threshold;
    float association_threshold;
    std::int32_t delta_t = 1;                 ///< look-back in frames of the direction terms
    std::string association_metric = "giou";  ///< metric of the second association round
    float inertia = 0.3941737f;               ///< weight of the direction term of the first round
    TrackerIdAssignmentPolicy id_policy;
    bool per_class;
    std::uint32_t max_objects;
    bool spatial_enabled;
    float spatial_weight;
    float spatial_distance_mm;
    float depth_scale;
    std::uint32_t next_id = 0;
    std::atomic<std::int32_t> live_count{0};  ///< trackers created and not yet marked removed
    // Ordered by class key, so the published order and the ids given to several classes in one
    // frame do not depend on hashing.
    std::map<std::uint32_t, std::unique_ptr<ClassState>> classes;
    float frame_dt = 1.0f / 30.0f;  ///< seconds
    std::int64_t last_timestamp = 0;
    bool has_timestamp = false;
    /// Diagnostic switch for the observation-centric recovery round; the tracker always runs it.
    bool recovery_round = true;
};

}  // namespace tavk::impl
