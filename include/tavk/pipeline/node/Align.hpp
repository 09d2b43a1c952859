#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Moves messages made in the image geometry of one camera into the geometry of the camera of
/// the align-to messages: images and segmentation masks pixel by pixel (depth with its
/// disparity), detections, spatial detections, AprilTags, tracklets and application buffers
/// through their transformation. Runs on the device, except on QRNC2 devices or when asked to
/// run on the host. A message that cannot be aligned is logged and dropped.
class TAVK_API Align : public DeviceNodeCRTP<DeviceNode, Align, AlignProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Align";

    Align() : Align(std::shared_ptr<Device>()) {}
    ~Align() override;

    std::shared_ptr<AlignConfig> initialConfig = std::make_shared<AlignConfig>();

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::AlignConfig, false}}, false}};
    Input input{*this,
                {"input", "", false, 4, {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}, false}};
    Input inputAlignTo{
        *this,
        {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}, false}};
    Output outputAligned{
        *this, {"outputAligned", "", {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}}};
    Output passthroughInput{
        *this, {"passthroughInput", "", {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}}};

    /// -1 to 2; anything else throws std::invalid_argument "Unsupported Align interpolation".
    Align& setInterpolation(Interpolation interpolation);
    Align& setNumFramesPool(int numFramesPool);
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// QRNC2 devices cannot run it: it moves to the host.
    void buildStage1() override;
    void run() override;

    /// Copies initialConfig into the record first.
    AlignProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, Align, AlignProperties>;
    explicit Align(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
