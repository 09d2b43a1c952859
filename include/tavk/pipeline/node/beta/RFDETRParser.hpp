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

/// RF-DETR detection: boxes and class logits per query (two outputs) become detections; with a
/// third output of mask logits, also a segmentation mask of the input size in which each pixel
/// holds the index of the detection that covers it (255 for none).
class RFDETRParser : public DeviceNodeCRTP<BetaNode, RFDETRParser, RFDETRParserProperties> {
public:
    static constexpr const char* NAME = "RFDETRParser";

    ~RFDETRParser() override;

    Input inputConfig{*this, {"inputConfig", "", false, 4, {{DatatypeEnum::RFDETRParserConfig, false}}, false}};
    Input input{*this, {"input", "", true, 3, {{DatatypeEnum::NNData, true}}, false}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgDetections, false}}}};

    std::shared_ptr<RFDETRParser> build(Node::Output& output, const nn_archive::v1::Head& head);
    std::shared_ptr<RFDETRParser> build(Node::Output& output, const ParserModel& model);
    void setNNArchive(const NNArchive& archive);
    void setNNArchiveHead(const nn_archive::v1::Head& head);

    /// Boxes, class logits and optional masks, in this order; empty takes the message's names.
    void setOutputLayerNames(const std::vector<std::string>& names) { properties.outputLayerNames = names; }
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }
    void setMaskConfidence(float threshold) { currentConfig->setMaskConfidence(threshold); }
    float getMaskConfidence() const { return currentConfig->getMaskConfidence(); }

    bool runOnHost() const override;
    void setRunOnHost(bool runOnHost) override { hostRun = runOnHost; }
    void run() override;
    /// The record with the current configuration copied into its initial configuration.
    RFDETRParserProperties& getProperties() override;

protected:
    friend class DeviceNodeCRTP<BetaNode, RFDETRParser, RFDETRParserProperties>;
    explicit RFDETRParser(std::shared_ptr<Device> device);
    RFDETRParser(std::shared_ptr<Device> device, std::unique_ptr<RFDETRParserProperties> props);

private:
    NNArchive decodeModel(const ParserModel& model);
    void setConfig(const nn_archive::v1::Head& head);
    void setConfig(const NNArchiveVersionedConfig& config);

    std::shared_ptr<RFDETRParserConfig> currentConfig;
    bool hostRun = false;
};

}  // namespace tavk::beta::node
