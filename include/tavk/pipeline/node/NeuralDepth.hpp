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
    /// A node for `device` (null: bound when a pipeline adopts it). Its internal build sets the model
    /// NEURAL_DEPTH_SMALL with rectification to 480 × 300, and refuses devices without neural depth
    /// (QRNC4 with NorvaneOS 1.20.4 or later) with std::runtime_error.
    explicit NeuralDepth(std::shared_ptr<Device> device);
    ~NeuralDepth() override;

    /// The depth settings in force when the pipeline starts (millimetres, confidence threshold 125, edge
    /// threshold 10, range 0 to 65535, temporal filter off); edit them before the start.
    std::shared_ptr<NeuralDepthConfig> initialConfig = std::make_shared<NeuralDepthConfig>();

    /// Pairs the left and right frames (child "sync").
    Subnode<Sync> sync{*this, "sync"};
    /// Splits each pair apart again (child "messageDemux").
    Subnode<MessageDemux> messageDemux{*this, "messageDemux"};
    /// Rectifies the pair to the network's input size (child "rectification").
    Subnode<Rectification> rectification{*this, "rectification"};
    /// Runs the depth model on the rectified pair (child "neuralNetwork").
    Subnode<NeuralNetwork> neuralNetwork{*this, "neuralNetwork"};

    /// The left camera's frames (the Sync child's input "left").
    Input& left;
    /// The right camera's frames (the Sync child's input "right").
    Input& right;
    /// The rectified left frame (the Rectification child's "output1").
    Output& rectifiedLeft;
    /// The rectified right frame (the Rectification child's "output2").
    Output& rectifiedRight;

    /// NeuralDepthConfig messages that change the settings at run time; blocking, up to 5 queued.
    Input inputConfig{*this, {"inputConfig", "", true, 5, {{DatatypeEnum::NeuralDepthConfig, false}}, false}};
    /// The network's output, fed by the NeuralNetwork child; blocking, up to 5 queued. Not for applications.
    Input nnDataInput{*this, {"nnDataInput", "", true, 5, {{DatatypeEnum::NNData, false}}, false}};
    /// The rectified left frame, fed by the children; non-blocking, one slot. Not for applications.
    Input leftFrameInternal{*this, {"leftFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// The rectified right frame, fed by the children; non-blocking, one slot. Not for applications.
    Input rightFrameInternal{*this, {"rightFrameInternal", "", false, 1, {{DatatypeEnum::ImgFrame, false}}, false}};
    /// Disparity images at the network's input size.
    Output disparity{*this, {"disparity", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Depth images in the configuration's depth unit (millimetres by default).
    Output depth{*this, {"depth", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Edge images.
    Output edge{*this, {"edge", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The confidence of each pixel.
    Output confidence{*this, {"confidence", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Copies initialConfig into the record first.
    NeuralDepthProperties& getProperties() override;

    /// The network input (width, height) of a depth model of the zoo; throws for any other.
    static std::pair<std::int32_t, std::int32_t> getInputSize(DeviceModelZoo model);

    /// Feeds the pair to the node and runs it with `model`, rectified to that model's input.
    std::shared_ptr<NeuralDepth> build(Output& leftOutput, Output& rightOutput, DeviceModelZoo model);
    /// Switches the Rectification child's rectification on or off. Returns this node.
    std::shared_ptr<NeuralDepth> setRectification(bool enable);

    /// Refuses devices without neural depth; links sync, split, rectification and the network.
    void buildInternal() override;
};

}  // namespace tavk::node
