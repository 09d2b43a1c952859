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

/// SCRFD face detection: for every feature stride the outputs score_S, bbox_S and kps_S become
/// faces with a box, a score and five landmark keypoints.
class SCRFDParser : public DeviceNodeCRTP<BetaNode, SCRFDParser, SCRFDParserProperties> {
public:
    static constexpr const char* NAME = "SCRFDParser";

    ~SCRFDParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::SCRFDParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<SCRFDParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<SCRFDParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    void setOutputLayerNames(const std::vector<std::string>& names) { properties.outputLayerNames = names; }
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    InputSize getInputSize() const { return properties.inputSize; }
    /// Throws std::runtime_error for the first stride below 1; the strides stay as they were.
    void setFeatStrideFPN(const std::vector<std::int64_t>& strides);
    std::vector<std::int64_t> getFeatStrideFPN() const { return properties.featStrideFpn; }
    void setNumAnchors(std::int64_t count) { properties.numAnchors = count; }
    std::int64_t getNumAnchors() const { return properties.numAnchors; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    SCRFDParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, SCRFDParser, SCRFDParserProperties>;
    explicit SCRFDParser(std::shared_ptr<Device> device);
    SCRFDParser(std::shared_ptr<Device> device, std::unique_ptr<SCRFDParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<SCRFDParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
