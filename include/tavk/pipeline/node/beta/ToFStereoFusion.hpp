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

    /// A fusion node for `device` (null: the pipeline's default device) with its subnodes.
    explicit ToFStereoFusion(std::shared_ptr<Device> device = nullptr);
    ~ToFStereoFusion() override;

    std::shared_ptr<ToFStereoFusionConfig> initialConfig;  ///< the fusion settings sent at start

    Subnode<tavk::node::ToF> tof{*this, "tof"};                          ///< the time-of-flight depth
    Subnode<tavk::node::NeuralDepth> neuralDepth{*this, "neuralDepth"};  ///< the neural stereo depth of the grey pair
    Subnode<tavk::node::NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};  ///< the fusion network
    Subnode<tavk::node::Sync> sync{*this, "sync"};  ///< pairs the two depths and their confidences

    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};  ///< the fused depth (RAW16)
    Output confidence{
        *this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};  ///< the confidence of each fused depth pixel
    Input& left;   ///< the left grey camera's frames (the neural depth's left input)
    Input& right;  ///< the right grey camera's frames
    Input syncedInputs{*this,
                       {"syncedInputs",
                        "",
                        false,
                        4,
                        {{DatatypeEnum::MessageGroup, false}},
                        false}};  ///< the synced depths, turned into the network's input
    Input nnDataInput{*this,
                      {"nnDataInput",
                       "",
                       false,
                       2,
                       {{DatatypeEnum::NNData, false}},
                       false}};  ///< the fusion network's output, turned into depth and confidence
    Output nnInput{
        *this, {"nnInput", "", {{DatatypeEnum::NNData, false}}}};  ///< the network input made from the synced depths

    /// Checks the arguments before changing anything, then asks both cameras for grey pairs at
    /// the network's size and links the neural and ToF depths into the fusion.
    std::shared_ptr<ToFStereoFusion> build(const std::shared_ptr<tavk::node::Camera>& leftCamera,
                                           const std::shared_ptr<tavk::node::Camera>& rightCamera, float fps);

    void buildInternal() override;
    /// Copies initialConfig into the record first.
    ToFStereoFusionProperties& getProperties() override;
};

}  // namespace tavk::beta::node
