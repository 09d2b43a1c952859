#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/FeatureTrackerConfig.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::node {

/// Detects image features and follows them from frame to frame, on the device.
class TAVK_API FeatureTracker : public DeviceNodeCRTP<DeviceNode, FeatureTracker, FeatureTrackerProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "FeatureTracker";

    FeatureTracker();
    /// A node taking over a stored record `props`, without a device yet; `initialConfig` starts as a copy of
    /// the record's settings.
    explicit FeatureTracker(std::unique_ptr<FeatureTrackerProperties> props);
    ~FeatureTracker() override;

    /// The tracker settings in force when the pipeline starts; edit them before the start.
    std::shared_ptr<FeatureTrackerConfig> initialConfig;

    /// FeatureTrackerConfig messages that replace the settings at run time; up to 4 queued, non-blocking.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::FeatureTrackerConfig, false}}, false}};
    /// The images to track features in; up to 4 queued, non-blocking; the node waits for one before it runs.
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// The tracked features of each image, as a TrackedFeatures message.
    Output outputFeatures{*this, {"outputFeatures", "", {{DatatypeEnum::TrackedFeatures, false}}}};
    /// Each input image, unchanged.
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Device processing units (shaves) and memory slices given to the node.
    void setHardwareResources(int numShaves, int numMemorySlices);

protected:
    friend class DeviceNodeCRTP<DeviceNode, FeatureTracker, FeatureTrackerProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with a
    /// default record.
    explicit FeatureTracker(std::shared_ptr<Device> device);
    /// The record with the settings as edited through `initialConfig` so far.
    Properties& getProperties() override;
};

}  // namespace tavk::node
