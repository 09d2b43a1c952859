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
    /// The network outputs the parser reads.
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    /// Names of the classes, by label index.
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    /// The class names, by label index.
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The network input size set; empty: taken from the model.
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    /// Lowest confidence a result keeps, 0 to 1.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    /// The lowest confidence a result keeps.
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    /// Most results one message keeps.
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    /// The most results one message keeps.
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }
    /// Lowest mask probability a pixel needs to belong to a mask, 0 to 1.
    void setMaskConfidence(float threshold) { currentConfig->setMaskConfidence(threshold); }
    /// The lowest mask probability counted as inside.
    float getMaskConfidence() const { return currentConfig->getMaskConfidence(); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
