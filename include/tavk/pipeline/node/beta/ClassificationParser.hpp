#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// Single-label classification: every class with its probability, best first.
class TAVK_API ClassificationParser
    : public ParserNode<ClassificationParser, ClassificationParserProperties, DatatypeEnum::Classifications> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ClassificationParser";

    ~ClassificationParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// The class names, by label index.
    std::vector<std::string> getClasses() const { return properties.classes; }
    /// Also sets the expected number of scores.
    void setClasses(const std::vector<std::string>& classes);
    /// Whether the scores are already probabilities.
    bool getSoftmax() const { return properties.isSoftmax; }
    /// True when the network's scores are already probabilities (no softmax is applied).
    void setSoftmax(bool isSoftmax) { properties.isSoftmax = isSoftmax; }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
