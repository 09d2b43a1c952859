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
    explicit FeatureTracker(std::unique_ptr<FeatureTrackerProperties> props);
    ~FeatureTracker() override;

    /// The tracker settings in force when the pipeline starts; edit them before the start.
    std::shared_ptr<FeatureTrackerConfig> initialConfig;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::FeatureTrackerConfig, false}}, false}};
    Input inputImage{*this, {"inputImage", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, true}};
    Output outputFeatures{*this, {"outputFeatures", "", {{DatatypeEnum::TrackedFeatures, false}}}};
    Output passthroughInputImage{*this, {"passthroughInputImage", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Device processing units (shaves) and memory slices given to the node.
    void setHardwareResources(int numShaves, int numMemorySlices);

protected:
    friend class DeviceNodeCRTP<DeviceNode, FeatureTracker, FeatureTrackerProperties>;
    explicit FeatureTracker(std::shared_ptr<Device> device);
    /// The record with the settings as edited through `initialConfig` so far.
    Properties& getProperties() override;
};

}  // namespace tavk::node
