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
    explicit GPUStereo(std::shared_ptr<Device> device);
    ~GPUStereo() override;

    Subnode<Sync> sync{*this, "sync"};
    Subnode<MessageDemux> messageDemux{*this, "messageDemux"};
    /// Made when rectification is on at the internal build.
    std::unique_ptr<Subnode<Rectification>> rectification;

    Input& left;
    Input& right;

    Input leftFrameInternal{*this, {"leftFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Input rightFrameInternal{*this, {"rightFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output confidenceMap{*this, {"confidenceMap", "", {{DatatypeEnum::ImgFrame, false}}}};

    std::shared_ptr<GPUStereoConfig> initialConfig;

    std::shared_ptr<GPUStereo> build(Output& leftOutput, Output& rightOutput);
    /// Kept for the internal build; switches an existing rectification child at once.
    std::shared_ptr<GPUStereo> setRectification(bool enable);
    bool getRectification() const { return rectify; }

    /// Copies initialConfig into the record first.
    GPUStereoProperties& getProperties() override;
    /// Refuses devices without a GPU; links sync, split and (optionally) rectification.
    void buildInternal() override;

private:
    bool rectify = true;
};

}  // namespace tavk::node
