#pragma once

#include <memory>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/NeuralNetworkProperties.hpp"

namespace tavk::node {

/// Runs a network on the device on every message of "in" (or on the group of "inputs").
class NeuralNetwork : public DeviceNodeCRTP<DeviceNode, NeuralNetwork, NeuralNetworkProperties> {
public:
    static constexpr const char* NAME = "NeuralNetwork";

    NeuralNetwork() : NeuralNetwork(std::shared_ptr<Device>()) {}
    explicit NeuralNetwork(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    explicit NeuralNetwork(std::unique_ptr<NeuralNetworkProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~NeuralNetwork() override;

    Input input{*this, {"in", "", true, 3, {{DatatypeEnum::Buffer, true}}, true}};
    Output out{*this, {"out", "", {{DatatypeEnum::NNData, false}}}};
    Output passthrough{*this, {"passthrough", "", {{DatatypeEnum::Buffer, true}}}};
    InputMap inputs{*this, "inputs", {"", "", false, 1, {{DatatypeEnum::Buffer, true}}, true}};
    OutputMap passthroughs{*this, "passthroughs", {"", "", {{DatatypeEnum::Buffer, true}}}};
};

}  // namespace tavk::node
