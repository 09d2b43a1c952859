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
    explicit ObjectTracker(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit ObjectTracker(std::unique_ptr<ObjectTrackerProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~ObjectTracker() override;

    Input inputTrackerFrame{*this, {"inputTrackerFrame", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    Input inputDetectionFrame{*this, {"inputDetectionFrame", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    Input inputDetections{*this,
                          {"inputDetections",
                           "",
                           false,
                           4,
                           {{DatatypeEnum::ImgDetections, true}, {DatatypeEnum::SpatialImgDetections, true}},
                           true}};
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ObjectTrackerConfig, false}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Tracklets, false}}}};
    Output passthroughTrackerFrame{*this, {"passthroughTrackerFrame", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output passthroughDetectionFrame{*this, {"passthroughDetectionFrame", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output passthroughDetections{*this,
                                 {"passthroughDetections",
                                  "",
                                  {{DatatypeEnum::ImgDetections, true}, {DatatypeEnum::SpatialImgDetections, true}}}};

    void setTrackerThreshold(float threshold);
    void setMaxObjectsToTrack(std::int32_t maxObjectsToTrack);
    void setDetectionLabelsToTrack(const std::vector<std::uint32_t>& labels);
    void setTrackerType(TrackerType type);
    void setTrackerIdAssignmentPolicy(TrackerIdAssignmentPolicy policy);
    void setTrackingPerClass(bool trackingPerClass);
    void setOcclusionRatioThreshold(float threshold);
    void setTrackletMaxLifespan(std::uint32_t lifespan);
    void setTrackletBirthThreshold(std::uint32_t threshold);
    void setSpatialAssociation(bool enabled);
    /// Clamped to [0, 1].
    void setSpatialAssociationWeight(float weight);
    /// Metres, at least 0.001.
    void setSpatialDistanceThreshold(float metres);
    /// At least 0.
    void setSpatialDepthAwareScale(float scale);

    void setRunOnHost(bool runOnHost) { hostRun = runOnHost; }
    bool runOnHost() const override { return hostRun; }
    void run() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
