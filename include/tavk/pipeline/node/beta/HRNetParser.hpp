#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// HRNet pose networks: one keypoint per heat-map channel at its hottest cell, scored by that
/// cell's value; keypoints below the threshold of the runtime configuration are left out.
class HRNetParser : public DeviceNodeCRTP<BetaNode, HRNetParser, HRNetParserProperties> {
public:
    static constexpr const char* NAME = "HRNetParser";

    ~HRNetParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::HRNetParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Keypoints, false}}}};

    std::shared_ptr<HRNetParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<HRNetParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration; a running loop sees changes only through inputConfig.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    /// Throws std::runtime_error outside [0, 1].
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<KeypointEdge> getEdges() const { return properties.edges; }
    void setEdges(const std::vector<KeypointEdge>& edges) { properties.edges = edges; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the initial configuration copied into it.
    HRNetParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, HRNetParser, HRNetParserProperties>;
    explicit HRNetParser(std::shared_ptr<Device> device);
    HRNetParser(std::shared_ptr<Device> device, std::unique_ptr<HRNetParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<HRNetParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
