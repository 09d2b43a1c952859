#pragma once

#include "tavk/utility/Export.hpp"

#include "tavk/nn_archive/NNArchive.hpp"
#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"

namespace tavk::beta {

/// Base of the model-specific parser nodes: device nodes that can also run on the host, and do
/// so on QRNC2 devices, which cannot run them. A parser takes its settings from the head of an
/// NN archive whose parser is the node's name.
class TAVK_API BetaNode : public DeviceNode, public HostRunnable {
public:
    ~BetaNode() override;

    /// Moves the node to the host when its device is a QRNC2 and it is not there already.
    void buildStage1() override;

    /// A node without a device always runs on the host.
    bool runOnHost() const override;
    /// Runs the node in a host thread instead of on the device.
    virtual void setRunOnHost(bool runOnHost);

    /// Takes the settings of the archive's head for this parser.
    void setNNArchive(const NNArchive& archive);
    /// Takes the settings of one head.
    void setNNArchiveHead(const nn_archive::v1::Head& head);

protected:
    using DeviceNode::DeviceNode;

    /// The archive a model stands for, a description taking the platform of the pipeline's
    /// device.
    NNArchive decodeModel(const ParserModel& model) const;
    /// Reads the parser's settings from a head; throws for a head of another parser.
    virtual void setConfig(const nn_archive::v1::Head& head) = 0;
    /// The configuration's single head for this parser.
    virtual void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;  ///< whether the node runs on the host
};

}  // namespace tavk::beta
