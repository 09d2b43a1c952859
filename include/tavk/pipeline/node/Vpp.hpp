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
    /// A node for `device` (null: bound when a pipeline adopts it) with default settings and 4 output
    /// frames in the pool; its internal build refuses devices other than QRNC4.
    explicit Vpp(std::shared_ptr<Device> device);
    ~Vpp() override;

    /// The injection settings in force when the pipeline starts; edit them before the start.
    std::shared_ptr<VppConfig> initialConfig = std::make_shared<VppConfig>();

    /// Groups left, right, disparity or depth, and confidence by timestamp (child "sync").
    Subnode<Sync> sync{*this, "sync"};

    /// The Sync child's inputs left unconnected, set aside here by the build so the Sync child
    /// does not wait for them; the next build puts them back first.
    InputMap::Entries inputs;

    std::string leftKey = "left";              ///< name of the Sync child's left input
    std::string rightKey = "right";            ///< name of the Sync child's right input
    std::string disparityKey = "disparity";    ///< name of the Sync child's disparity input
    std::string depthKey = "depth";            ///< name of the Sync child's depth input
    std::string confidenceKey = "confidence";  ///< name of the Sync child's confidence input

    /// The synced groups from the Sync child, or from an outside group source; non-blocking, up to 4 queued.
    Input syncedInputs{*this, {"syncedInputs", "", false, 4, {{DatatypeEnum::MessageGroup, false}}, false}};

    /// The left frames (the Sync child's input "left").
    Input& left;
    /// The right frames (the Sync child's input "right").
    Input& right;
    /// The disparity to inject from (the Sync child's input "disparity"); link this or `depth`, not both.
    Input& disparity;
    /// The depth to inject from (the Sync child's input "depth"); link this or `disparity`, not both.
    Input& depth;
    /// The confidence of the disparity or depth (the Sync child's input "confidence").
    Input& confidence;

    /// VppConfig messages that change the settings at run time; non-blocking, up to 4 queued.
    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::VppConfig, false}}, false}};
    /// The left image with the pattern injected.
    Output leftOut{*this, {"leftOut", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The right image with the pattern injected.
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
