#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Re-projects the frames of one camera (depth, grey, YUV 4:2:0) into the view of another
/// camera of the same device, so pixel (u, v) of the output shows what pixel (u, v) of the
/// align-to camera sees. Runs on the device unless asked to run on the host.
class TAVK_API ImageAlign : public DeviceNodeCRTP<DeviceNode, ImageAlign, ImageAlignProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ImageAlign";

    ImageAlign() : ImageAlign(std::shared_ptr<Device>()) {}
    ~ImageAlign() override;

    /// The settings in force when the node starts (no static depth plane); edit them before the start.
    std::shared_ptr<ImageAlignConfig> initialConfig = std::make_shared<ImageAlignConfig>();

    /// ImageAlignConfig messages that replace the settings at run time; non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ImageAlignConfig, false}}, false}};
    /// The frames to align (RAW16 depth in millimetres, GRAY8, RAW8, YUV420p or NV12); non-blocking, up to 4 queued.
    Input input{*this, {"input", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Only the size, transformation, sourceFb and instance number of these frames are used.
    Input inputAlignTo{*this, {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, true}};
    /// Each input frame in the align-to camera's view, sent before its passthrough.
    Output outputAligned{*this, {"outputAligned", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Each input frame, unchanged.
    Output passthroughInput{*this, {"passthroughInput", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Interpolation on the device (default AUTO); stored unchecked. Returns this node.
    ImageAlign& setInterpolation(Interpolation interpolation);
    /// Device processing units (shaves) given to the node (default 2). Returns this node.
    ImageAlign& setNumShaves(int numShaves);
    /// Keeps the output's aspect ratio on the device (default true). Returns this node.
    ImageAlign& setOutKeepAspectRatio(bool keep);
    /// Output frames in the node's pool on the device (default 4). Returns this node.
    ImageAlign& setNumFramesPool(int numFramesPool);
    /// Both non-zero to count; otherwise the output has the align-to frame's size.
    ImageAlign& setOutputSize(int width, int height);

    /// Runs the node in a host thread instead of on the device (default false).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// Refuses an output size that no frame can have.
    void buildStage1() override;
    void run() override;

    /// Copies initialConfig into the record first.
    ImageAlignProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImageAlign, ImageAlignProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with the
    /// defaults above.
    explicit ImageAlign(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
