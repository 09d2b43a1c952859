#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// SuperAnimal pose networks: one keypoint per channel of a (1, H, W, K) heat map, placed at the
/// centre of its peak cell, with the model's label names and skeleton; keypoints scoring below
/// the threshold of the runtime configuration are left out.
class TAVK_API SuperAnimalParser : public ConfiguredParserNode<SuperAnimalParser, SuperAnimalParserProperties,
                                                      DatatypeEnum::SuperAnimalParserConfig, DatatypeEnum::Keypoints> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "SuperAnimalParser";

    ~SuperAnimalParser() override;

    std::string getOutputLayerName() const { return properties.outputLayerName; }
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    std::int64_t getNumKeypoints() const { return properties.nKeypoints; }
    /// Throws std::runtime_error unless positive.
    void setNumKeypoints(std::int64_t count);
    float getScaleFactor() const { return properties.scaleFactor; }
    /// Side of the square network input in pixels; throws std::runtime_error unless positive.
    void setScaleFactor(float factor);
    // Act on the current configuration; a running loop sees changes only through inputConfig.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    std::vector<KeypointEdge> getEdges() const { return properties.edges; }
    void setEdges(const std::vector<KeypointEdge>& edges) { properties.edges = edges; }

    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
