/*
 * Holds what the per-class trackers share: the settings, the measured frame interval, the live
 * count and the id counter. A call of update sorts one frame's detections into groups by class key
 * and passes each group to its ClassState, which is created when its key first appears and is
 * given this State. Reading tracklets, choosing the smallest free id and removing by id all walk
 * the tracklets stored in those class states.
 */
#include "tracker/TrackerState.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tracker/ClassState.hpp"

namespace tavk::impl {

using State = OCSTracker::State;

// The look-back delta_t, association_metric and inertia are not taken from the parameters; they
// keep the defaults of the header.
State::State(const TrackerParameters& parameters)
    : max_lifespan(parameters.max_lifespan),
      birth_threshold(parameters.birth_threshold),
      association_threshold(parameters.association_threshold),
      id_policy(parameters.id_policy),
      per_class(parameters.per_class),
      max_objects(parameters.max_objects),
      spatial_enabled(parameters.spatial_enabled),
      spatial_weight(parameters.spatial_weight),
      spatial_distance_mm(parameters.spatial_distance_mm),
      depth_scale(parameters.depth_scale) {}

// Defaulted here, where ClassState is complete, because destroying the map's unique_ptr values
// needs the full type.
State::~State() = default;

void State::update_frame_timestamp(const ImgFrame& frame) {
    const std::int64_t t = frame.getTimestamp().time_since_epoch().count();
    if (has_timestamp) {
        // Subtracts as integers before the cast, since a float cannot hold a large tick count
        // exactly. Ticks are taken as nanoseconds: a difference of 40,000,000 gives 0.04 s.
        const float dt = static_cast<float>(t - last_timestamp) / 1e9f;
        // A repeated or backward timestamp keeps the previous interval, at first the 1/30 s
        // default, while last_timestamp still moves.
        if (dt > 0.0f) frame_dt = dt;
    }
    last_timestamp = t;
    has_timestamp = true;
}

void State::update(const std::vector<TrackerDetection>& detections, const std::vector<Point3f>& points,
                   bool predictionOnly) {
    // Every existing class is stepped, with or without detections of its own.
    std::map<std::uint32_t, std::pair<std::vector<TrackerDetection>, std::vector<Point3f>>> groups;
    for (const auto& entry : classes) groups[entry.first];
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const std::uint32_t key = per_class ? detections[i].detection.label : 0;
        auto& group = groups[key];
        group.first.push_back(detections[i]);
        // A detection without a point gets a default one, so both lists of a group stay equally
        // long.
        group.second.push_back(i < points.size() ? points[i] : Point3f());
    }
    for (auto& [key, group] : groups) {
        auto found = classes.find(key);
        if (found == classes.end()) {
            found = classes
                        .emplace(key, std::make_unique<ClassState>(*this, max_lifespan, birth_threshold,
                                                                   association_threshold, delta_t, association_metric,
                                                                   inertia))
                        .first;
        }
        found->second->update(group.first, group.second, predictionOnly);
    }
}

std::vector<Tracklet> State::get_tracklets() const {
    std::vector<Tracklet> result;
    for (const auto& entry : classes) {
        for (const TrackletExt& stored : entry.second->tracklets) result.push_back(stored.tracklet);
    }
    return result;
}

std::uint32_t State::get_next_id() {
    switch (id_policy) {
        case TrackerIdAssignmentPolicy::UNIQUE_ID:
            return next_id++;
        case TrackerIdAssignmentPolicy::SMALLEST_ID: {
            // Stored tracklets of every class and status count as taken: ids 0, 1 and 3 give 2.
            // Nothing is reserved, so a second call returns the same id until a tracklet holding
            // it is stored.
            std::vector<std::uint32_t> ids;
            for (const auto& entry : classes) {
                for (const TrackletExt& stored : entry.second->tracklets) {
                    ids.push_back(static_cast<std::uint32_t>(stored.tracklet.id));
                }
            }
            std::sort(ids.begin(), ids.end());
            std::uint32_t candidate = 0;
            for (const std::uint32_t id : ids) {
                if (id != candidate) break;
                ++candidate;
            }
            // Keeps next_id above the ids handed out by this branch.
            if (candidate >= next_id) next_id = candidate + 1;
            return candidate;
        }
    }
    throw std::runtime_error("Unknown TrackerIdAssignmentPolicy");
}

void State::remove_tracklets(const std::vector<std::int32_t>& ids) {
    for (auto& entry : classes) {
        ClassState& classState = *entry.second;
        for (const std::int32_t id : ids) {
            // Searched afresh for each id, so no position is carried across a call of
            // remove_tracker.
            const auto found =
                std::find_if(classState.tracklets.begin(), classState.tracklets.end(),
                             [id](const TrackletExt& stored) { return stored.tracklet.id == id; });
            if (found == classState.tracklets.end()) continue;
            if (found->tracklet.status == Tracklet::TrackingStatus::REMOVED) continue;
            classState.remove_tracker(static_cast<std::size_t>(found - classState.tracklets.begin()));
        }
    }
}

}  // namespace tavk::impl
