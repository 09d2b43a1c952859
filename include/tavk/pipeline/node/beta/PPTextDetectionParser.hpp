#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// PaddlePaddle text-detection networks: rotated text boxes from the probability map, scored by
/// the mean probability inside each.
class TAVK_API PPTextDetectionParser
    : public ConfiguredParserNode<PPTextDetectionParser, PPTextDetectionParserProperties,
                                  DatatypeEnum::PPTextDetectionParserConfig, DatatypeEnum::ImgDetections> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "PPTextDetectionParser";

    ~PPTextDetectionParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    /// Lowest confidence a result keeps, 0 to 1.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    /// Lowest probability a map pixel needs to count as text, 0 to 1.
    void setMaskThreshold(float threshold) { currentConfig->setMaskThreshold(threshold); }
    /// Most results one message keeps.
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    /// The lowest confidence a result keeps.
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    /// The lowest probability counted as text.
    float getMaskThreshold() const { return currentConfig->getMaskThreshold(); }
    /// The most results one message keeps.
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
