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

    std::shared_ptr<ImageAlignConfig> initialConfig = std::make_shared<ImageAlignConfig>();

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::ImageAlignConfig, false}}, false}};
    Input input{*this, {"input", "", false, 4, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Only the size, transformation, sourceFb and instance number of these frames are used.
    Input inputAlignTo{*this, {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, true}};
    Output outputAligned{*this, {"outputAligned", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output passthroughInput{*this, {"passthroughInput", "", {{DatatypeEnum::ImgFrame, false}}}};

    ImageAlign& setInterpolation(Interpolation interpolation);
    ImageAlign& setNumShaves(int numShaves);
    ImageAlign& setOutKeepAspectRatio(bool keep);
    ImageAlign& setNumFramesPool(int numFramesPool);
    /// Both non-zero to count; otherwise the output has the align-to frame's size.
    ImageAlign& setOutputSize(int width, int height);

    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// Refuses an output size that no frame can have.
    void buildStage1() override;
    void run() override;

    /// Copies initialConfig into the record first.
    ImageAlignProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, ImageAlign, ImageAlignProperties>;
    explicit ImageAlign(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
