// Construction of the network and stereo family: the nodes whose behaviour lives on the
// device (or in later host loops) and whose host side is ports, properties and children.
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/NeuralNetwork.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/pipeline/node/Vpp.hpp"

namespace tavk::node {


NeuralDepth::NeuralDepth(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      left(sync->inputs["left"]),
      right(sync->inputs["right"]),
      rectifiedLeft(rectification->output1),
      rectifiedRight(rectification->output2) {}

NeuralDepth::~NeuralDepth() = default;

NeuralDepthProperties& NeuralDepth::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

Vpp::Vpp(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      left(sync->inputs[leftKey]),
      right(sync->inputs[rightKey]),
      disparity(sync->inputs[disparityKey]),
      depth(sync->inputs[depthKey]),
      confidence(sync->inputs[confidenceKey]) {}

Vpp::~Vpp() = default;

VppProperties& Vpp::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

}  // namespace tavk::node
