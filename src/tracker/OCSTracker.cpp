/*
 * Converts the node's settings once into tracker parameters, then forwards every frame step to a
 * State object that exists only after init. Until then update, track, getTracklets and configure
 * throw through requireState. Each step hands the frame's timestamp to the state before the
 * detections.
 */
#include "tracker/OCSTracker.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "tracker/ClassState.hpp"
#include "tracker/TrackerState.hpp"

namespace tavk::impl {

namespace {

// Counts of up to UINT32_MAX ("never") stay positive in the signed state.
std::int32_t clampedCount(std::uint32_t value) {
    // The comparison is made unsigned, before the cast: 4294967295 becomes 2147483647, where a
    // plain cast would give -1.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Tracker::~Tracker() = default;

TrackerParameters TrackerParameters::fromProperties(const ObjectTrackerProperties& properties) {
    // Refused here, before any state exists, rather than in the middle of a frame step.
    if (properties.trackerIdAssignmentPolicy != TrackerIdAssignmentPolicy::UNIQUE_ID &&
        properties.trackerIdAssignmentPolicy != TrackerIdAssignmentPolicy::SMALLEST_ID) {
        throw std::runtime_error("Unknown TrackerIdAssignmentPolicy");
    }
    TrackerParameters parameters;
    parameters.max_objects = static_cast<std::uint32_t>(properties.maxObjectsToTrack);
    parameters.id_policy = properties.trackerIdAssignmentPolicy;
    parameters.per_class = properties.trackingPerClass;
    parameters.association_threshold = properties.occlusionRatioThreshold;
    parameters.max_lifespan = clampedCount(properties.trackletMaxLifespan);
    parameters.birth_threshold = clampedCount(properties.trackletBirthThreshold);
    parameters.spatial_enabled = properties.spatialAssociation;
    float weight = properties.spatialAssociationWeight;
    if (weight < 0.0f) weight = 0.0f;
    if (weight > 1.0f) weight = 1.0f;
    parameters.spatial_weight = weight;
    // Metres become millimetres, so 0.5 gives 500. Zero, negative or tiny thresholds end at 1,
    // which keeps the gate a usable divisor.
    parameters.spatial_distance_mm = std::max(1.0f, properties.spatialDistanceThreshold * 1000.0f);
    parameters.depth_scale = std::max(0.0f, properties.spatialDepthAwareScale);
    return parameters;
}

OCSTracker::OCSTracker(const ObjectTrackerProperties& properties)
    : parameters(TrackerParameters::fromProperties(properties)) {}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
OCSTracker::~OCSTracker() = default;

OCSTracker::State& OCSTracker::requireState() const {
    if (!state) throw std::runtime_error("OCSTracker is not initialized. Call init() first.");
    return *state;
}

void OCSTracker::init(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
                      const std::vector<Point3f>& points) {
    // The old state is released before the new one is built, so if construction throws, the
    // tracker reads as uninitialized rather than keeping stale tracklets.
    state.reset();
    state = std::make_unique<State>(parameters);
    update(frame, detections, points);
}

void OCSTracker::update(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
                        const std::vector<Point3f>& points) {
    State& current = requireState();
    current.update_frame_timestamp(frame);
    // The false flag holds even when the detections list is empty: a message with no detections is
    // a different step from track(), which passes true.
    current.update(detections, points, false);
}

void OCSTracker::track(const ImgFrame& frame) {
    State& current = requireState();
    current.update_frame_timestamp(frame);
    current.update({}, {}, true);
}

std::vector<Tracklet> OCSTracker::getTracklets() const {
    return requireState().get_tracklets();
}

void OCSTracker::configure(const ObjectTrackerConfig& config) {
    requireState().remove_tracklets(config.trackletIdsToRemove);
}

bool OCSTracker::isInitialized() const {
    return static_cast<bool>(state);
}

}  // namespace tavk::impl
