#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/ToF.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {
class Camera;
}

namespace tavk::beta::node {

/// Depth from a time-of-flight sensor fused with neural stereo of a grey camera pair: the
/// neural and ToF depths with their confidences are synced and fused by a network the device
/// carries. QRNC4 only.
class TAVK_API ToFStereoFusion
    : public DeviceNodeCRTP<DeviceNode, ToFStereoFusion, ToFStereoFusionProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ToFStereoFusion";

    explicit ToFStereoFusion(std::shared_ptr<Device> device = nullptr);
    ~ToFStereoFusion() override;

    std::shared_ptr<ToFStereoFusionConfig> initialConfig;

    Subnode<tavk::node::ToF> tof{*this, "tof"};
    Subnode<tavk::node::NeuralDepth> neuralDepth{*this, "neuralDepth"};
    Subnode<tavk::node::NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};
    Subnode<tavk::node::Sync> sync{*this, "sync"};

    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};
    Input& left;
    Input& right;
    Input syncedInputs{*this, {"syncedInputs", "", false, 4, {{DatatypeEnum::MessageGroup, false}}, false}};
    Input nnDataInput{*this, {"nnDataInput", "", false, 2, {{DatatypeEnum::NNData, false}}, false}};
    Output nnInput{*this, {"nnInput", "", {{DatatypeEnum::NNData, false}}}};

    /// Checks the arguments before changing anything, then asks both cameras for grey pairs at
    /// the network's size and links the neural and ToF depths into the fusion.
    std::shared_ptr<ToFStereoFusion> build(const std::shared_ptr<tavk::node::Camera>& leftCamera,
                                           const std::shared_ptr<tavk::node::Camera>& rightCamera, float fps);

    void buildInternal() override;
    /// Copies initialConfig into the record first.
    ToFStereoFusionProperties& getProperties() override;
};

}  // namespace tavk::beta::node
