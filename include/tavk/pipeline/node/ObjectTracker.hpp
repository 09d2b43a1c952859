#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace tavk::node {

/// Follows detected objects from frame to frame and reports them as tracklets. On the host it
/// drives the host tracker (the road for QRNC4 devices); on the device only its properties go.
class TAVK_API ObjectTracker : public DeviceNodeCRTP<DeviceNode, ObjectTracker, ObjectTrackerProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ObjectTracker";

    ObjectTracker() : ObjectTracker(std::shared_ptr<Device>()) {}
    /// A tracker for `device` (null: bound when a pipeline adopts it) with the default record, running on the device.
    explicit ObjectTracker(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A tracker taking over the record `props`, without a device yet.
    explicit ObjectTracker(std::unique_ptr<ObjectTrackerProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~ObjectTracker() override;

    /// The frames the tracker works in; tracklet boxes are given in their pixels. Non-blocking, up to 4
    /// queued; the node waits for one before it runs.
    Input inputTrackerFrame{*this, {"inputTrackerFrame", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// The frames the detections were made on; read only for detections that carry no transformation.
    /// Non-blocking, up to 4 queued.
    Input inputDetectionFrame{*this, {"inputDetectionFrame", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// The detections to track (ImgDetections or SpatialImgDetections); non-blocking, up to 4 queued.
    Input inputDetections{*this,
                          {"inputDetections",
                           "",
                           false,
                           4,
                           {{DatatypeEnum::ImgDetections, true}, {DatatypeEnum::SpatialImgDetections, true}},
                           true}};
    /// ObjectTrackerConfig messages: tracklets to remove, applied before the next detections.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ObjectTrackerConfig, false}}, false}};
    /// One Tracklets message per tracker frame.
    Output out{*this, {"out", "", {{DatatypeEnum::Tracklets, false}}}};
    /// Each tracker frame, unchanged.
    Output passthroughTrackerFrame{*this, {"passthroughTrackerFrame", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Each detection frame read, unchanged.
    Output passthroughDetectionFrame{*this, {"passthroughDetectionFrame", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Each detections message, unchanged.
    Output passthroughDetections{*this,
                                 {"passthroughDetections",
                                  "",
                                  {{DatatypeEnum::ImgDetections, true}, {DatatypeEnum::SpatialImgDetections, true}}}};

    /// Detections less confident than this (0 to 1) are not tracked (default 0).
    void setTrackerThreshold(float threshold);
    /// The most objects tracked at once (default 60).
    void setMaxObjectsToTrack(std::int32_t maxObjectsToTrack);
    /// Only detections of these labels are tracked; empty (the default) tracks every label.
    void setDetectionLabelsToTrack(const std::vector<std::uint32_t>& labels);
    /// The tracker kind (default SHORT_TERM_IMAGELESS, the only kind the host tracker runs).
    void setTrackerType(TrackerType type);
    /// How a new tracklet gets its id (default INCREMENTING_ID).
    void setTrackerIdAssignmentPolicy(TrackerIdAssignmentPolicy policy);
    /// Keeps a separate set of tracklets per detection label (default true).
    void setTrackingPerClass(bool trackingPerClass);
    /// The occlusion-ratio threshold of the association step (default 0.4).
    void setOcclusionRatioThreshold(float threshold);
    /// Frames a tracklet is kept while it is not detected (default 120).
    void setTrackletMaxLifespan(std::uint32_t lifespan);
    /// Detections a new tracklet needs before it counts as tracked (default 3).
    void setTrackletBirthThreshold(std::uint32_t threshold);
    /// Also associates detections with tracklets by their 3-D positions (default false).
    void setSpatialAssociation(bool enabled);
    /// Clamped to [0, 1].
    void setSpatialAssociationWeight(float weight);
    /// Metres, at least 0.001.
    void setSpatialDistanceThreshold(float metres);
    /// At least 0.
    void setSpatialDepthAwareScale(float scale);

    /// Runs the tracker in a host thread (the road for QRNC4 devices) instead of on the device (default false).
    void setRunOnHost(bool runOnHost) { hostRun = runOnHost; }
    bool runOnHost() const override { return hostRun; }
    void run() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
