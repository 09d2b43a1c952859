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

    /// Throws std::runtime_error "Input size must be greater than 0." for a zero side.
    void setInputSize(std::uint32_t width, std::uint32_t height);
    /// The network input size set; empty: taken from the model.
    std::optional<InputSize> getInputSize() const { return properties.inputSize; }
    /// Names of the classes, by label index.
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    /// The class names, by label index.
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// The network output holding the Loc values; empty: found by name as the class description says.
    void setOutputLayerLoc(const std::string& name) { properties.locOutputLayerName = name; }
    /// The network output holding the Loc values.
    std::string getOutputLayerLoc() const { return properties.locOutputLayerName; }
    /// The network output holding the Conf values; empty: found by name as the class description says.
    void setOutputLayerConf(const std::string& name) { properties.confOutputLayerName = name; }
    /// The network output holding the Conf values.
    std::string getOutputLayerConf() const { return properties.confOutputLayerName; }
    /// The network output holding the Iou values; empty: found by name as the class description says.
    void setOutputLayerIou(const std::string& name) { properties.iouOutputLayerName = name; }
    /// The network output holding the Iou values.
    std::string getOutputLayerIou() const { return properties.iouOutputLayerName; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
    void setConfig(const NNArchiveVersionedConfig& config) override;
};

}  // namespace tavk::beta::node
