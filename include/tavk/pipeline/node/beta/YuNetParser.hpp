#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// YuNet face detection: the "loc", "conf" and "iou" outputs of the network become one
/// detection per face with five landmark keypoints. Empty layer names are found by prefix.
class TAVK_API YuNetParser : public ConfiguredParserNode<YuNetParser, YuNetParserProperties, DatatypeEnum::YuNetParserConfig,
                                                DatatypeEnum::ImgDetections> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "YuNetParser";

    ~YuNetParser() override;

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    void setConfidenceThreshold(float threshold) { currentConfig->setConfidenceThreshold(threshold); }
    float getConfidenceThreshold() const { return currentConfig->getConfidenceThreshold(); }
    void setIouThreshold(float threshold) { currentConfig->setIouThreshold(threshold); }
    float getIouThreshold() const { return currentConfig->getIouThreshold(); }
    void setMaxDetections(std::int32_t count) { currentConfig->setMaxDetections(count); }
    std::int32_t getMaxDetections() const { return currentConfig->getMaxDetections(); }

    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setOutputLayerLoc(const std::string& name) { properties.locOutputLayerName = name; }
    std::string getOutputLayerLoc() const { return properties.locOutputLayerName; }
    void setOutputLayerConf(const std::string& name) { properties.confOutputLayerName = name; }
    std::string getOutputLayerConf() const { return properties.confOutputLayerName; }
    void setOutputLayerIou(const std::string& name) { properties.iouOutputLayerName = name; }
    std::string getOutputLayerIou() const { return properties.iouOutputLayerName; }

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
