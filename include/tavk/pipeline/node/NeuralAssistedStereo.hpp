#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/Rectification.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"
#include "tavk/pipeline/node/Vpp.hpp"

namespace tavk::node {

/// Stereo depth helped by a network: neural disparity and confidence drive a pattern injection
/// (Vpp) into the pair, which a classic stereo matcher then turns into depth. The camera pair
/// can be rectified first. QRNC4 only; all work is done by the children.
class TAVK_API NeuralAssistedStereo : public DeviceNodeGroup {
public:
    explicit NeuralAssistedStereo(std::shared_ptr<Device> device = nullptr);
    ~NeuralAssistedStereo() override;

    Subnode<Rectification> rectification{*this, "rectification"};
    Subnode<NeuralDepth> neuralDepth{*this, "neuralDepth"};
    Subnode<Vpp> vpp{*this, "vpp"};
    Subnode<StereoDepth> stereoDepth{*this, "stereoDepth"};

    Input& left;
    Input& right;
    Output& rectifiedLeft;
    Output& rectifiedRight;
    Output& vppLeft;
    Output& vppRight;
    Output& neuralDisparity;
    Output& neuralConfidence;
    Input& inputVppConfig;
    Input& inputStereoConfig;
    Input& inputNeuralConfig;
    Output& depth;
    Output& disparity;

    /// Links the pair through (optional) rectification, the network, the injection and the matcher.
    std::shared_ptr<NeuralAssistedStereo> build(Output& leftOutput, Output& rightOutput, DeviceModelZoo model,
                                                bool rectify);

private:
    void setInitialValues();
};

}  // namespace tavk::node
