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
    /// A node taking over the record `props`, without a device yet; `initialConfig` starts as a copy of its
    /// configuration.
    explicit ImageManip(std::unique_ptr<ImageManipProperties> props);
    ~ImageManip() override;

    /// The configuration in force when the pipeline starts; edit it before the start.
    std::shared_ptr<ImageManipConfig> initialConfig;

    /// ImageManipConfig messages that replace the configuration at run time; blocking, up to 3 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 3, {{DatatypeEnum::ImageManipConfig, true}}, false}};
    /// The frames to transform; blocking, up to 3 queued.
    Input inputImage{*this, {"inputImage", "", true, 3, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The transformed frames, their transformation extended by what was done.
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, true}}}};

    /// Runs the node in a host thread instead of on the device (default false). Returns this node.
    ImageManip& setRunOnHost(bool runOnHost);
    bool runOnHost() const override;
    /// The compute back-end of the device-side node (default DEFAULT); not used on the host. Returns this node.
    ImageManip& setBackend(ImageManipProperties::Backend backend);
    /// The performance mode of the device-side node; not used on the host. Returns this node.
    ImageManip& setPerformanceMode(ImageManipProperties::PerformanceMode performanceMode);
    /// The largest output frame in bytes (default 1 MiB); the only record setting the host node uses.
    void setMaxOutputFrameSize(int maxFrameSize);
    /// Output frames in the node's pool on the device (default 4).
    void setNumFramesPool(int numFramesPool);
    /// The largest size in bytes of the device node's pool (default 400000000).
    void setMaxPoolSize(unsigned maxPoolSize);

    /// The record with the configuration as edited through `initialConfig` so far.
    Properties& getProperties() override;
    /// Refuses an initial configuration whose operations fail whatever the frame.
    void buildStage1() override;
    void run() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImageManip, ImageManipProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with the
    /// default record and configuration.
    explicit ImageManip(std::shared_ptr<Device> device);

private:
    bool hostRun = false;
};

}  // namespace tavk::node
