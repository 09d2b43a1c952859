#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

namespace tavk::beta::node {

/// HRNet pose networks: one keypoint per heat-map channel at its hottest cell, scored by that
/// cell's value; keypoints below the threshold of the runtime configuration are left out.
class TAVK_API HRNetParser : public ConfiguredParserNode<HRNetParser, HRNetParserProperties, DatatypeEnum::HRNetParserConfig,
                                                DatatypeEnum::Keypoints> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "HRNetParser";

    ~HRNetParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    // Act on the initial configuration; a running loop sees changes only through inputConfig.
    /// The lowest score a result keeps.
    float getScoreThreshold() const { return currentConfig->getScoreThreshold(); }
    /// Throws std::runtime_error outside [0, 1].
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
