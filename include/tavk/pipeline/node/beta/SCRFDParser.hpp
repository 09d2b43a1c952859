#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// SCRFD face detection: for every feature stride the outputs score_S, bbox_S and kps_S become
/// faces with a box, a score and five landmark keypoints.
class TAVK_API SCRFDParser : public ConfiguredParserNode<SCRFDParser, SCRFDParserProperties, DatatypeEnum::SCRFDParserConfig,
                                                DatatypeEnum::ImgDetections> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SCRFDParser";

    ~SCRFDParser() override;

    /// The network outputs the parser reads; empty: chosen as the class description says.
    void setOutputLayerNames(const std::vector<std::string>& names) { properties.outputLayerNames = names; }
    /// The network outputs the parser reads.
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    /// Names of the classes, by label index.
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    /// The class names, by label index.
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The value set with setInputSize.
    InputSize getInputSize() const { return properties.inputSize; }
    /// Throws std::runtime_error for the first stride below 1; the strides stay as they were.
    void setFeatStrideFPN(const std::vector<std::int64_t>& strides);
    /// The value set with setFeatStrideFPN.
    std::vector<std::int64_t> getFeatStrideFPN() const { return properties.featStrideFpn; }
    /// Anchors per grid cell of each output.
    void setNumAnchors(std::int64_t count) { properties.numAnchors = count; }
    /// The anchors per grid cell.
    std::int64_t getNumAnchors() const { return properties.numAnchors; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    /// Lowest confidence a result keeps, 0 to 1.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    /// The lowest confidence a result keeps.
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    /// Overlap above which suppression drops the weaker of two results, 0 to 1.
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    /// The suppression overlap.
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    /// Most results one message keeps.
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    /// The most results one message keeps.
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
