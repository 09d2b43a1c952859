#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/node/beta/ParserNode.hpp"
#include "tavk/properties/ParserProperties.hpp"

namespace tavk::beta::node {

/// One class distribution per sequence position (text recognition and the like): the best class
/// of each position, optionally without repeats and ignored classes, optionally joined into words.
class TAVK_API ClassificationSequenceParser
    : public ConfiguredParserNode<ClassificationSequenceParser, ClassificationSequenceParserProperties,
                                  DatatypeEnum::ClassificationSequenceParserConfig, DatatypeEnum::Classifications> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "ClassificationSequenceParser";

    ~ClassificationSequenceParser() override;

    /// The network output the parser reads.
    std::string getOutputLayerName() const { return properties.outputLayerName; }
    /// The network output the parser reads; empty: chosen as the class description says.
    void setOutputLayerName(const std::string& name) { properties.outputLayerName = name; }
    /// The class names, by label index.
    std::vector<std::string> getClasses() const { return properties.classes; }
    /// Names of the classes, by label index.
    void setClasses(const std::vector<std::string>& classes);
    /// Whether the scores are already probabilities.
    bool getSoftmax() const { return properties.isSoftmax; }
    /// True when the network's scores are already probabilities (no softmax is applied).
    void setSoftmax(bool isSoftmax) { properties.isSoftmax = isSoftmax; }

    // Act on the current configuration; a running loop sees changes only through inputConfig.
    /// The class indices left out.
    std::vector<std::int32_t> getIgnoredIndexes() const { return currentConfig->getIgnoredIndexes(); }
    /// Class indices left out of the result (such as a blank class).
    void setIgnoredIndexes(const std::vector<std::int32_t>& indexes) { currentConfig->setIgnoredIndexes(indexes); }
    /// Whether repeats are dropped.
    bool getRemoveDuplicates() const { return currentConfig->getRemoveDuplicates(); }
    /// Drops a class repeated at the next position.
    void setRemoveDuplicates(bool value) { currentConfig->setRemoveDuplicates(value); }
    /// Whether single-character labels are joined into words.
    bool getConcatenateClasses() const { return currentConfig->getConcatenateClasses(); }
    /// Joins single-character labels into words.
    void setConcatenateClasses(bool value) { currentConfig->setConcatenateClasses(value); }

    /// Decodes each message of the input until the pipeline stops.
    void run() override;

protected:
    using ParserNode::ParserNode;

private:
    void setConfig(const nn_archive::v1::Head& head) override;
};

}  // namespace tavk::beta::node
