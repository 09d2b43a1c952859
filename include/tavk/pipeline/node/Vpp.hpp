#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Virtual pattern projection: turns an image pair with its disparity and confidence into a
/// textured pair for a stereo engine. Its inputs are those of a Sync child.
class TAVK_API Vpp : public DeviceNodeCRTP<DeviceNode, Vpp, VppProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Vpp";

    Vpp() : Vpp(std::shared_ptr<Device>()) {}
    explicit Vpp(std::shared_ptr<Device> device);
    ~Vpp() override;

    std::shared_ptr<VppConfig> initialConfig = std::make_shared<VppConfig>();

    Subnode<Sync> sync{*this, "sync"};

    /// The Sync child's inputs left unconnected, set aside here by the build so the Sync child
    /// does not wait for them; the next build puts them back first.
    InputMap::Entries inputs;

    std::string leftKey = "left";
    std::string rightKey = "right";
    std::string disparityKey = "disparity";
    std::string depthKey = "depth";
    std::string confidenceKey = "confidence";

    Input syncedInputs{*this, {"syncedInputs", "", false, 4, {{DatatypeEnum::MessageGroup, false}}, false}};

    Input& left;
    Input& right;
    Input& disparity;
    Input& depth;
    Input& confidence;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::VppConfig, false}}, false}};
    Output leftOut{*this, {"leftOut", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output rightOut{*this, {"rightOut", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Copies initialConfig into the record first.
    VppProperties& getProperties() override;

    /// Links the pair with its disparity and confidence; a depth output is linked to `depth`.
    std::shared_ptr<Vpp> build(Output& leftOutput, Output& rightOutput, Output& disparityOutput,
                               Output& confidenceOutput);

    /// Refuses non-QRNC4 devices; the Sync child's group feeds "syncedInputs".
    void buildInternal() override;
    void buildStage1() override;
    /// Exactly one of depth and disparity must be linked.
    void postBuildStage() override;

private:
    /// Whether "syncedInputs" has a source besides the Sync child (set by the build).
    bool hasExternalSyncedInput = false;
};

}  // namespace tavk::node
