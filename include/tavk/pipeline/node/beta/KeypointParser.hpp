#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/nn_archive/v1/Head.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/node/beta/BetaNode.hpp"
#include "tavk/pipeline/node/beta/ParserModel.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Keypoint-regression networks: the output's values read as a fixed number of keypoints of 2
/// or 3 coordinates, each divided by the scale factor and clamped to [0, 1].
class KeypointParser : public DeviceNodeCRTP<BetaNode, KeypointParser, KeypointParserProperties> {
public:
    static constexpr const char* NAME = "KeypointParser";

    ~KeypointParser() override;

    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::Keypoints, false}}}};

    std::shared_ptr<KeypointParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<KeypointParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::optional<std::int64_t> getNumKeypoints() const { return properties.nKeypoints; }
    /// Throws std::runtime_error unless positive.
    void setNumKeypoints(std::int64_t count);
    float getScaleFactor() const { return properties.scaleFactor; }
    /// Throws std::runtime_error unless positive.
    void setScaleFactor(float factor);
    /// Stored only: the decoded keypoints carry no scores. Throws std::runtime_error outside [0, 1].
    std::optional<float> getScoreThreshold() const { return properties.scoreThreshold; }
    void setScoreThreshold(float threshold);
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<KeypointEdge> getEdges() const { return properties.edges; }
    void setEdges(const std::vector<KeypointEdge>& edges) { properties.edges = edges; }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    KeypointParserProperties& getProperties() override { return properties; }

protected:
    friend class DeviceNodeCRTP<BetaNode, KeypointParser, KeypointParserProperties>;
    explicit KeypointParser(std::shared_ptr<Device> device);
    KeypointParser(std::shared_ptr<Device> device, std::unique_ptr<KeypointParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    bool hostRun = false;
};

}  // namespace tavk::beta::node
