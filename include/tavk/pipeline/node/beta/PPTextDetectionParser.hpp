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

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration (with its checks); a running loop sees changes only
    // through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    void setMaskThreshold(float threshold) { currentConfig->setMaskThreshold(threshold); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    float getMaskThreshold() const { return currentConfig->getMaskThreshold(); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
