#pragma once

#include "utility/InternalApi.hpp"
// Host multi-object tracker behind the ObjectTracker node (observation-centric SORT): one Kalman
// box tracker per object, two association rounds per frame, tracklets with stable ids.

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace tavk {
class ImgFrame;
}

namespace tavk::impl {

/// One detection handed to the tracker.
struct TAVK_INTERNAL_API TrackerDetection {
    ImgDetection detection;  ///< as received; label and confidence are read, the rest is copied
    Rect rect;               ///< box to track, in pixels of the frame
};

/// Stored form of one tracklet inside a class state.
struct TAVK_INTERNAL_API TrackletExt {
    Tracklet tracklet;
};

/// A frame-by-frame tracker of one stream's detections.
class TAVK_INTERNAL_API Tracker {
public:
    virtual ~Tracker();
    virtual void init(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
                      const std::vector<Point3f>& points) = 0;
    virtual void update(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
                        const std::vector<Point3f>& points) = 0;
    virtual void track(const ImgFrame& frame) = 0;
    virtual std::vector<Tracklet> getTracklets() const = 0;
    virtual void configure(const ObjectTrackerConfig& config) = 0;
    virtual bool isInitialized() const = 0;
};

/// The node's settings as the tracker keeps them, converted once at construction.
struct TAVK_INTERNAL_API TrackerParameters {
    std::uint32_t max_objects = 0;  ///< a negative maxObjectsToTrack wraps to no practical limit
    TrackerIdAssignmentPolicy id_policy = TrackerIdAssignmentPolicy::UNIQUE_ID;
    bool per_class = true;
    float association_threshold = 0.0f;
    std::int32_t max_lifespan = 0;     ///< clamped to INT32_MAX ("never")
    std::int32_t birth_threshold = 0;  ///< clamped to INT32_MAX
    bool spatial_enabled = false;
    float spatial_weight = 0.0f;       ///< within [0, 1]
    float spatial_distance_mm = 1.0f;  ///< at least 1
    float depth_scale = 0.0f;          ///< at least 0

    /// Throws "Unknown TrackerIdAssignmentPolicy" for a policy other than 0 and 1.
    static TrackerParameters fromProperties(const ObjectTrackerProperties& properties);
};

/// Observation-centric SORT tracker. Call order: init with the first frame that has detections,
/// then update for every frame with a detections message and track for one without, configure
/// before a frame's step when a config arrives, getTracklets after each step.
class TAVK_INTERNAL_API OCSTracker : public Tracker {
public:
    struct State;

    explicit OCSTracker(const ObjectTrackerProperties& properties);
    ~OCSTracker() override;
    OCSTracker(const OCSTracker&) = delete;
    OCSTracker& operator=(const OCSTracker&) = delete;

    /// Starts over with a fresh state (all tracklets and ids dropped), then steps the frame.
    void init(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
              const std::vector<Point3f>& points) override;
    /// Steps a frame that came with a detections message; `points` (millimetres) pair with the
    /// detections index for index and may be shorter.
    void update(const ImgFrame& frame, const std::vector<TrackerDetection>& detections,
                const std::vector<Point3f>& points) override;
    /// Steps a frame that came without detections (prediction only).
    void track(const ImgFrame& frame) override;
    std::vector<Tracklet> getTracklets() const override;
    /// Marks the tracklets named in `trackletIdsToRemove` removed.
    void configure(const ObjectTrackerConfig& config) override;
    bool isInitialized() const override;

private:
    State& requireState() const;

    TrackerParameters parameters;
    std::unique_ptr<State> state;
};

}  // namespace tavk::impl
