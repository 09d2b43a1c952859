#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/datatype/ImageManipConfig.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::node {

/// Crops, rotates, flips, warps, resizes, colour-converts, colour-maps and undistorts frames as
/// an ImageManipConfig says; on the device by default, or in a host thread after
/// setRunOnHost(true). Each output frame's transformation records what was done.
class TAVK_API ImageManip : public DeviceNodeCRTP<DeviceNode, ImageManip, ImageManipProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ImageManip";

    ImageManip();
    explicit ImageManip(std::unique_ptr<ImageManipProperties> props);
    ~ImageManip() override;

    /// The configuration in force when the pipeline starts; edit it before the start.
    std::shared_ptr<ImageManipConfig> initialConfig;

    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ImageManipConfig, true}}, false}};
    Input inputImage{*this, {"inputImage", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, true}}}};

    ImageManip& setRunOnHost(bool runOnHost);
    bool runOnHost() const override;
    ImageManip& setBackend(ImageManipProperties::Backend backend);
    ImageManip& setPerformanceMode(ImageManipProperties::PerformanceMode performanceMode);
    void setMaxOutputFrameSize(int maxFrameSize);
    void setNumFramesPool(int numFramesPool);
    void setMaxPoolSize(unsigned maxPoolSize);

    /// The record with the configuration as edited through `initialConfig` so far.
    Properties& getProperties() override;
    /// Refuses an initial configuration whose operations fail whatever the frame.
    void buildStage1() override;
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImageManip, ImageManipProperties>;
    explicit ImageManip(std::shared_ptr<Device> device);

private:
    bool hostRun = false;
};

}  // namespace tavk::node
