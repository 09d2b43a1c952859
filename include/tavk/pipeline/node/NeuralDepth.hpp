#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/MessageDemux.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace tavk::node {

/// Disparity, depth, edge and confidence from an image pair by a network: the pair is synced,
/// rectified and fed to a NeuralNetwork child.
class TAVK_API NeuralDepth : public DeviceNodeCRTP<DeviceNode, NeuralDepth, NeuralDepthProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "NeuralDepth";

    NeuralDepth() : NeuralDepth(std::shared_ptr<Device>()) {}
    explicit NeuralDepth(std::shared_ptr<Device> device);
    ~NeuralDepth() override;

    std::shared_ptr<NeuralDepthConfig> initialConfig = std::make_shared<NeuralDepthConfig>();

    Subnode<Sync> sync{*this, "sync"};
    Subnode<MessageDemux> messageDemux{*this, "messageDemux"};
    Subnode<Rectification> rectification{*this, "rectification"};
    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};

    Input& left;
    Input& right;
    Output& rectifiedLeft;
    Output& rectifiedRight;

    Input inputConfig{*this, {"inputConfig", "", true, 5, {{DatatypeEnum::NeuralDepthConfig, false}}, false}};
    Input nnDataInput{*this, {"nnDataInput", "", true, 5, {{DatatypeEnum::NNData, false}}, false}};
    Input leftFrameInternal{*this, {"leftFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Input rightFrameInternal{*this, {"rightFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output edge{*this, {"edge", "", {{DatatypeEnum::ImgFrame, false}}}};
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Copies initialConfig into the record first.
    NeuralDepthProperties& getProperties() override;

    /// The network input (width, height) of a depth model of the zoo; throws for any other.
    static std::pair<std::int32_t, std::int32_t> getInputSize(DeviceModelZoo model);

    /// Feeds the pair to the node and runs it with `model`, rectified to that model's input.
    std::shared_ptr<NeuralDepth> build(Output& leftOutput, Output& rightOutput, DeviceModelZoo model);
    std::shared_ptr<NeuralDepth> setRectification(bool enable);

    /// Refuses devices without neural depth; links sync, split, rectification and the network.
    void buildInternal() override;
};

}  // namespace tavk::node
