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
    /// The group for `device` (null: bound when a pipeline adopts it), with starting values tuned for
    /// matching on injected texture. Throws std::runtime_error "NeuralAssistedStereo node is not supported
    /// on QRNC2 devices." for a device other than QRNC4.
    explicit NeuralAssistedStereo(std::shared_ptr<Device> device = nullptr);
    ~NeuralAssistedStereo() override;

    /// Rectifies the camera pair when built with rectification (child "rectification").
    Subnode<Rectification> rectification{*this, "rectification"};
    /// Neural disparity and confidence of the pair (child "neuralDepth").
    Subnode<NeuralDepth> neuralDepth{*this, "neuralDepth"};
    /// Injects a pattern into the pair from that disparity (child "vpp").
    Subnode<Vpp> vpp{*this, "vpp"};
    /// Matches the injected pair into depth (child "stereoDepth").
    Subnode<StereoDepth> stereoDepth{*this, "stereoDepth"};

    /// The left camera input of the rectification child, used when built with rectification.
    Input& left;
    /// The right camera input of the rectification child, used when built with rectification.
    Input& right;
    /// The rectified left image.
    Output& rectifiedLeft;
    /// The rectified right image.
    Output& rectifiedRight;
    /// The left image with the pattern injected.
    Output& vppLeft;
    /// The right image with the pattern injected.
    Output& vppRight;
    /// The network's disparity.
    Output& neuralDisparity;
    /// The network's confidence.
    Output& neuralConfidence;
    /// VppConfig messages for the injection at run time.
    Input& inputVppConfig;
    /// StereoDepthConfig messages for the matcher at run time.
    Input& inputStereoConfig;
    /// NeuralDepthConfig messages for the network stage at run time.
    Input& inputNeuralConfig;
    /// The resulting depth (the StereoDepth child's "depth").
    Output& depth;
    /// The resulting disparity (the StereoDepth child's "disparity").
    Output& disparity;

    /// Links the pair through (optional) rectification, the network, the injection and the matcher.
    std::shared_ptr<NeuralAssistedStereo> build(Output& leftOutput, Output& rightOutput, DeviceModelZoo model,
                                                bool rectify);

private:
    void setInitialValues();
};

}  // namespace tavk::node
