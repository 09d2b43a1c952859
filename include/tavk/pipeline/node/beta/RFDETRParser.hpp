#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// RF-DETR detection: boxes and class logits per query (two outputs) become detections; with a
/// third output of mask logits, also a segmentation mask of the input size in which each pixel
/// holds the index of the detection that covers it (255 for none).
class TAVK_API RFDETRParser : public ConfiguredParserNode<RFDETRParser, RFDETRParserProperties, DatatypeEnum::RFDETRParserConfig,
                                                 DatatypeEnum::ImgDetections> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RFDETRParser";

    ~RFDETRParser() override;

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

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
