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

    /// The settings in force when the node starts (no static depth plane); edit them before the start.
    std::shared_ptr<AlignConfig> initialConfig = std::make_shared<AlignConfig>();

    /// AlignConfig messages that replace the settings at run time; non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::AlignConfig, false}}, false}};
    /// The messages to align: image frames, or transformable buffers and their kinds; non-blocking, up to 4 queued.
    Input input{*this,
                {"input", "", false, 4, {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}, false}};
    /// Messages in the target geometry (with a transformation set); non-blocking, one slot.
    Input inputAlignTo{
        *this,
        {"inputAlignTo", "", false, 1, {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}, false}};
    /// The aligned message, of the input's datatype, sent before its passthrough.
    Output outputAligned{
        *this, {"outputAligned", "", {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}}};
    /// Each input message, unchanged.
    Output passthroughInput{
        *this, {"passthroughInput", "", {{DatatypeEnum::ImgFrame, true}, {DatatypeEnum::TransformableBuffer, true}}}};

    /// -1 to 2; anything else throws std::invalid_argument "Unsupported Align interpolation".
    Align& setInterpolation(Interpolation interpolation);
    /// Output frames in the node's pool on the device (default 4). Returns this node.
    Align& setNumFramesPool(int numFramesPool);
    /// Runs the node in a host thread instead of on the device (default false; QRNC2 always runs it on the host).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// QRNC2 devices cannot run it: it moves to the host.
    void buildStage1() override;
    void run() override;

    /// Copies initialConfig into the record first.
    AlignProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<DeviceNode, Align, AlignProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) with the
    /// defaults above.
    explicit Align(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    bool hostRun = false;
};

}  // namespace tavk::node
