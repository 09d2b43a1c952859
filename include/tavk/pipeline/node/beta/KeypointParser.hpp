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

/// Keypoint-regression networks: the output's values read as a fixed number of keypoints of 2
/// or 3 coordinates, each divided by the scale factor and clamped to [0, 1].
class TAVK_API KeypointParser : public ParserNode<KeypointParser, KeypointParserProperties, DatatypeEnum::Keypoints> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "KeypointParser";

    ~KeypointParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// The value set with setNumKeypoints.
    std::optional<std::int64_t> getNumKeypoints() const { return properties.nKeypoints; }
    /// Throws std::runtime_error unless positive.
    void setNumKeypoints(std::int64_t count);
    /// The value set with setScaleFactor.
    float getScaleFactor() const { return properties.scaleFactor; }
    /// Throws std::runtime_error unless positive.
    void setScaleFactor(float factor);
    /// Stored only: the decoded keypoints carry no scores. Throws std::runtime_error outside [0, 1].
    std::optional<float> getScoreThreshold() const { return properties.scoreThreshold; }
    /// Lowest score a result keeps.
    void setScoreThreshold(float threshold);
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
