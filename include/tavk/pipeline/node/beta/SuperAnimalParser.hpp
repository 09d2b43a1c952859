#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// SuperAnimal pose networks: one keypoint per channel of a (1, H, W, K) heat map, placed at the
/// centre of its peak cell, with the model's label names and skeleton; keypoints scoring below
/// the threshold of the runtime configuration are left out.
class SuperAnimalParser : public DeviceNodeCRTP<BetaNode, SuperAnimalParser, SuperAnimalParserProperties> {
public:
    static constexpr const char* NAME = "SuperAnimalParser";

    ~SuperAnimalParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::SuperAnimalParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Keypoints, false}}}};

    std::shared_ptr<SuperAnimalParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<SuperAnimalParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::int64_t getNumKeypoints() const { return properties.nKeypoints; }
    /// Throws std::runtime_error unless positive.
    void setNumKeypoints(std::int64_t count);
    float getScaleFactor() const { return properties.scaleFactor; }
    /// Side of the square network input in pixels; throws std::runtime_error unless positive.
    void setScaleFactor(float factor);
    // Act on the current configuration; a running loop sees changes only through inputConfig.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<KeypointEdge> getEdges() const { return properties.edges; }
    void setEdges(const std::vector<KeypointEdge>& edges) { properties.edges = edges; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    SuperAnimalParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, SuperAnimalParser, SuperAnimalParserProperties>;
    explicit SuperAnimalParser(std::shared_ptr<Device> device);
    SuperAnimalParser(std::shared_ptr<Device> device, std::unique_ptr<SuperAnimalParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<SuperAnimalParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
