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

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// The value set with setNumKeypoints.
    std::int64_t getNumKeypoints() const { return properties.nKeypoints; }
    /// Throws std::runtime_error unless positive.
    void setNumKeypoints(std::int64_t count);
    /// The value set with setScaleFactor.
    float getScaleFactor() const { return properties.scaleFactor; }
    /// Side of the square network input in pixels; throws std::runtime_error unless positive.
    void setScaleFactor(float factor);
    // Act on the current configuration; a running loop sees changes only through inputConfig.
    /// The lowest score a result keeps.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    /// Lowest score a result keeps.
    void setScoreThreshold(float threshold) { currentConfig->setScoreThreshold(threshold); }
    /// The class names, by label index.
    std::vector<std::string> getLabelNames() const { return properties.labelNames; }
    /// Names of the classes, by label index.
    void setLabelNames(const std::vector<std::string>& names) { properties.labelNames = names; }
    /// The skeleton edges.
    std::vector<KeypointEdge> getEdges() const { return properties.edges; }
    /// The skeleton: pairs of keypoint indices joined in the result.
    void setEdges(const std::vector<KeypointEdge>& edges) { properties.edges = edges; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
