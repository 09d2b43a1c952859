#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// MediaPipe palm detection: scores and 18-value regressions over the hand-tracker anchors of a
/// square input of `scale` pixels become one rotated box per palm. The two tensors are told
/// apart by their shape.
class TAVK_API MPPalmDetectionParser
    : public ConfiguredParserNode<MPPalmDetectionParser, MPPalmDetectionParserProperties,
                                  DatatypeEnum::MPPalmDetectionParserConfig, DatatypeEnum::ImgDetections> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "MPPalmDetectionParser";

    ~MPPalmDetectionParser() override;

    /// Exactly two names, else std::runtime_error and the names stay as they were.
    void setOutputLayerNames(const std::vector<std::string>& names);
    /// The network outputs the parser reads.
    std::vector<std::string> getOutputLayerNames() const { return properties.outputLayerNames; }
    /// Names of the classes, by label index.
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    /// The class names, by label index.
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Side of the square network input in pixels (such as 128 or 192).
    void setScale(std::int32_t scale) { properties.scale = scale; }
    /// The value set with setScale.
    std::int32_t getScale() const { return properties.scale; }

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
};

}  // namespace tavk::beta::node
