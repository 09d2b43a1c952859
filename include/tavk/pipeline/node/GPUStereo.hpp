#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Stereo matching on the device's GPU: the pair is synced, split apart, optionally rectified
/// and matched into disparity, depth and confidence.
class TAVK_API GPUStereo : public DeviceNodeCRTP<DeviceNode, GPUStereo, GPUStereoProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "GPUStereo";

    GPUStereo() : GPUStereo(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it) with confidence threshold 10 and
    /// rectification on. Its internal build refuses devices other than QRNC4 with a GPU.
    explicit GPUStereo(std::shared_ptr<Device> device);
    ~GPUStereo() override;

    /// Pairs the left and right frames (child "sync", on the device).
    Subnode<Sync> sync{*this, "sync"};
    /// Splits each pair apart again (child "messageDemux", on the device).
    Subnode<MessageDemux> messageDemux{*this, "messageDemux"};
    /// Made when rectification is on at the internal build.
    std::unique_ptr<Subnode<Rectification>> rectification;

    /// The left camera's frames (the Sync child's input "left").
    Input& left;
    /// The right camera's frames (the Sync child's input "right").
    Input& right;

    /// The synced (and rectified) left frame, fed by the children; non-blocking, one slot. Not for applications.
    Input leftFrameInternal{*this, {"leftFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The synced (and rectified) right frame, fed by the children; non-blocking, one slot. Not for applications.
    Input rightFrameInternal{*this, {"rightFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Disparity images.
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Depth images.
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The confidence of each pixel.
    Output confidenceMap{*this, {"confidenceMap", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// The matching settings in force when the pipeline starts (confidence threshold 10); edit them before the start.
    std::shared_ptr<GPUStereoConfig> initialConfig;

    /// Links `leftOutput` to `left` and `rightOutput` to `right`. Returns this node.
    std::shared_ptr<GPUStereo> build(Output& leftOutput, Output& rightOutput);
    /// Kept for the internal build; switches an existing rectification child at once.
    std::shared_ptr<GPUStereo> setRectification(bool enable);
    /// Whether the pair is rectified before matching (default true).
    bool getRectification() const { return rectify; }

    /// Copies initialConfig into the record first.
    GPUStereoProperties& getProperties() override;
    /// Refuses devices without a GPU; links sync, split and (optionally) rectification.
    void buildInternal() override;

private:
    bool rectify = true;
};

}  // namespace tavk::node
